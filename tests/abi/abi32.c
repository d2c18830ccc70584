/* Compiled with -m32 (and natively): the public records keep the sizes and
 * offsets callers of the 32-bit library rely on. */
#include <stddef.h>

#include "vkr/vkr.h"

/* Fails the build when sizeof(T) is not n; the message is joined by string-literal concatenation,
   so SIZE_IS(tdVKRDATE, 8) reports "tdVKRDATE size". */
#define SIZE_IS(T, n) _Static_assert(sizeof(T) == (n), #T " size")
/* Fails the build when field f does not start at byte n of T. Bytes between two checked offsets,
   such as the 18 from iDetail at 4 to iMode at 22, are covered only by the record's total size. */
#define AT(T, f, n) _Static_assert(offsetof(T, f) == (n), #T "." #f " offset")

/* ===== Session ========================================================= */
SIZE_IS(tdVKRVALIDATE, 28);
AT(tdVKRVALIDATE, iReturn, 0);
AT(tdVKRVALIDATE, iReason, 2);
AT(tdVKRVALIDATE, iDetail, 4);
AT(tdVKRVALIDATE, iMode, 22);
AT(tdVKRVALIDATE, iLoggedOn, 24);

/* ===== Users =========================================================== */
SIZE_IS(tdVKRUSERID, 20);
/* Eight bytes with bExtra at 7, so bExtra is the date's last byte. */
SIZE_IS(tdVKRDATE, 8);
AT(tdVKRDATE, bMonth, 2);
AT(tdVKRDATE, bExtra, 7);
/* lRights spans 270 to 273 and lDriveLocks 310 to 313. Both start two bytes past a multiple of
   four, so any alignment padding in the header would move them and fail these checks. */
SIZE_IS(tdVKRUSER, 318);
AT(tdVKRUSER, szDescription, 100);
AT(tdVKRUSER, tUserId, 200);
AT(tdVKRUSER, iCreation, 220);
AT(tdVKRUSER, iClass, 222);
AT(tdVKRUSER, iFlag224, 224);
/* Five dates follow each other 8 bytes apart, the size of tdVKRDATE, from 226 up to bDisabled at
   266. */
AT(tdVKRUSER, dtLastLogon, 226);
AT(tdVKRUSER, dtDate2, 234);
AT(tdVKRUSER, dtKeyPair, 242);
AT(tdVKRUSER, dtCreated, 250);
AT(tdVKRUSER, dtPasswordSet, 258);
/* The b-prefixed flags step by two bytes, like the i-prefixed words around them. */
AT(tdVKRUSER, bDisabled, 266);
AT(tdVKRUSER, bDosLoggable, 268);
AT(tdVKRUSER, lRights, 270);
AT(tdVKRUSER, iMaxLife, 274);
AT(tdVKRUSER, iMinLife, 276);
AT(tdVKRUSER, iPrompt, 278);
AT(tdVKRUSER, iGrace, 280);
AT(tdVKRUSER, iMinLen, 282);
AT(tdVKRUSER, iHistory, 284);
AT(tdVKRUSER, iCaller286, 286);
AT(tdVKRUSER, bCaseSensitive, 288);
AT(tdVKRUSER, bOneTime, 290);
AT(tdVKRUSER, bFlag292, 292);
AT(tdVKRUSER, bAlpha, 294);
AT(tdVKRUSER, bMixed, 296);
AT(tdVKRUSER, bAdminReset, 298);
AT(tdVKRUSER, iZero300, 300);
AT(tdVKRUSER, iZero302, 302);
AT(tdVKRUSER, iGuestCount, 304);
AT(tdVKRUSER, iField306, 306);
AT(tdVKRUSER, bHighChars, 308);
AT(tdVKRUSER, lDriveLocks, 310);
AT(tdVKRUSER, iKeySize, 314);
AT(tdVKRUSER, iField316, 316);


/* ===== Cipher methods, ciphers, digests ================================ */
SIZE_IS(tdVKRMETHODINFO, 64);
/* The first 50 bytes come before iBlock. ulMethod at 60 fills the last four bytes of the 64. */
AT(tdVKRMETHODINFO, iBlock, 50);
AT(tdVKRMETHODINFO, iStream, 52);
AT(tdVKRMETHODINFO, iAvailable, 54);
AT(tdVKRMETHODINFO, iFlag4, 56);
AT(tdVKRMETHODINFO, iKnown, 58);
AT(tdVKRMETHODINFO, ulMethod, 60);
#if UINTPTR_MAX == 0xffffffffu
/* Records holding pointers are checked only where pointers are four bytes. pKey at 28 and
   iKeyLength at 32 leave exactly four bytes for the pointer, and pInput lands on an even but not
   four-aligned 34. */
SIZE_IS(tdVKRCRYPT, 70);
AT(tdVKRCRYPT, iMethod, 4);
AT(tdVKRCRYPT, iDirection, 6);
AT(tdVKRCRYPT, pKey, 28);
AT(tdVKRCRYPT, iKeyLength, 32);
AT(tdVKRCRYPT, pInput, 34);
AT(tdVKRCRYPT, iInputLength, 38);
AT(tdVKRCRYPT, pOutput, 40);
AT(tdVKRCRYPT, iOutputCapacity, 44);
AT(tdVKRCRYPT, iOutputLength, 46);
AT(tdVKRCRYPT, pIV, 48);
AT(tdVKRCRYPT, hCipher, 60);
AT(tdVKRCRYPT, hKey, 64);
AT(tdVKRCRYPT, iPrefixPending, 68);
/* aulState covers 14 to 29 (16 bytes), aulCount 30 to 37 (8), and abBuffer 38 to 101 (64). */
SIZE_IS(tdVKRHASH, 102);
AT(tdVKRHASH, pInput, 2);
AT(tdVKRHASH, iInputLength, 6);
AT(tdVKRHASH, pOutput, 8);
AT(tdVKRHASH, aulState, 14);
AT(tdVKRHASH, aulCount, 30);
AT(tdVKRHASH, abBuffer, 38);
#endif


/* ===== Public keys and signatures ====================================== */

#if UINTPTR_MAX == 0xffffffffu
SIZE_IS(tdVKRKEYPAIR, 18);
/* Two four-byte pointers and five two-byte counts: 8 + 10 = 18. */
AT(tdVKRKEYPAIR, pPublicBER, 0);
AT(tdVKRKEYPAIR, pPrivateBER, 4);
AT(tdVKRKEYPAIR, iPublicCapacity, 8);
AT(tdVKRKEYPAIR, iPrivateCapacity, 10);
AT(tdVKRKEYPAIR, iPublicLength, 12);
AT(tdVKRKEYPAIR, iPrivateLength, 14);
AT(tdVKRKEYPAIR, iModulusBits, 16);
#endif

/* ===== Random numbers, identifiers, text encoding ====================== */


/* ===== Storage and configuration ======================================= */
SIZE_IS(tdVKRWSCONFIG, 321);
/* szText runs from 58 to 312 (255 bytes), so iTimeout starts at odd offset 313 and the size is odd
   (321). The record is byte-packed. */
AT(tdVKRWSCONFIG, bSwitchA, 8);
AT(tdVKRWSCONFIG, bConsoleReport, 24);
AT(tdVKRWSCONFIG, iAlarmDuration, 32);
AT(tdVKRWSCONFIG, iMaxLife, 36);
AT(tdVKRWSCONFIG, iMinLen, 40);
AT(tdVKRWSCONFIG, bCaseSensitive, 42);
AT(tdVKRWSCONFIG, iKeySize, 46);
AT(tdVKRWSCONFIG, bAuditing, 52);
AT(tdVKRWSCONFIG, iHistory, 54);
AT(tdVKRWSCONFIG, iDefaultMethod, 56);
AT(tdVKRWSCONFIG, szText, 58);
AT(tdVKRWSCONFIG, iTimeout, 313);
AT(tdVKRWSCONFIG, bAlphaRule, 315);
AT(tdVKRWSCONFIG, bMixedRule, 317);
AT(tdVKRWSCONFIG, iRecordNumber, 319);

/* ===== Driver requests ================================================= */
_Static_assert(SK_CODE(1) == 0xA6400004u, "SK_CODE");
/* The two request codes differ only in their low bits: 4 for request 1 and 0x108 = 264 = 66 × 4
   for request 66. */
_Static_assert(SK_CODE(66) == 0xA6400108u, "SK_CODE");
_Static_assert(SK_NEVER_DECRYPT_TABLE == 2610, "never-decrypt table");


/* The only object this file defines; every other line is a compile-time check that emits nothing. */
int orv_abi32_check_compiled;

/* ===== Labels and secure wipe ========================================== */
SIZE_IS(tdVKRFILE, 260 + sizeof(void*));
/* With the size written as 260 + sizeof(void*), one check serves both widths. On 64 bits it asks
   for 268 with the pointer at 260, so no padding surrounds the pointer. */
AT(tdVKRFILE, hFile, 256);
AT(tdVKRFILE, pLabel, 260);
#if defined(__i386__)
/* Pins the 32-bit case to the same 264 the formula gives for four-byte pointers. */
SIZE_IS(tdVKRFILE, 264);
#endif
/* szLabelText spans 6 to 37 (32 bytes), szLabelInfo 38 to 293 (256), and szFileName 406 to the end
   at 662 (256). */
SIZE_IS(tdVKRLABELINFO, 662);
AT(tdVKRLABELINFO, iSignatureLength, 4);
AT(tdVKRLABELINFO, szLabelText, 6);
AT(tdVKRLABELINFO, szLabelInfo, 38);
AT(tdVKRLABELINFO, iLabelType, 294);
AT(tdVKRLABELINFO, iVersionMajor, 296);
AT(tdVKRLABELINFO, iVersionMinor, 298);
AT(tdVKRLABELINFO, iMethod, 300);
AT(tdVKRLABELINFO, iCompression, 302);
AT(tdVKRLABELINFO, iAclCount, 304);
AT(tdVKRLABELINFO, iAclLength, 306);
AT(tdVKRLABELINFO, aiReserved, 308);
AT(tdVKRLABELINFO, aulReserved, 314);
AT(tdVKRLABELINFO, bAutoEncrypt, 322);
AT(tdVKRLABELINFO, bDomestic, 324);
/* abIV takes 16 bytes (326 to 341). tWriter takes 20, the size asserted for tdVKRUSERID. */
AT(tdVKRLABELINFO, abIV, 326);
AT(tdVKRLABELINFO, tWriter, 342);
AT(tdVKRLABELINFO, dtWrite, 362);
AT(tdVKRLABELINFO, tCreator, 370);
AT(tdVKRLABELINFO, dtCreated, 390);
AT(tdVKRLABELINFO, dtFile, 398);
AT(tdVKRLABELINFO, szFileName, 406);
/* tUser spans 2 to 21 (20 bytes) and dtKey 22 to 29, the eight bytes of a tdVKRDATE. */
SIZE_IS(tdVKRACLINFO, 42);
AT(tdVKRACLINFO, tUser, 2);
AT(tdVKRACLINFO, dtKey, 22);
AT(tdVKRACLINFO, iType, 30);
AT(tdVKRACLINFO, iVersionMajor, 32);
AT(tdVKRACLINFO, iVersionMinor, 34);
AT(tdVKRACLINFO, iRights, 36);
AT(tdVKRACLINFO, iEncryptType, 38);
AT(tdVKRACLINFO, iKeyLength, 40);

/* Workstation messages and audit events. */
SIZE_IS(tdVKRWSMESSAGE, 260);
AT(tdVKRWSMESSAGE, iLength, 2);
AT(tdVKRWSMESSAGE, szText, 4);
/* The pointer sits right after a two-byte field, and each later offset adds sizeof(void*). The
   record is 14 bytes on 32 bits and 18 on 64. */
AT(tagAuditEvent, pszText, 2);
AT(tagAuditEvent, dwData1, 2 + sizeof(void*));
AT(tagAuditEvent, dwData2, 6 + sizeof(void*));
SIZE_IS(tagAuditEvent, 10 + sizeof(void*));

/* The transfer parameters of user import and export. */
SIZE_IS(tdVKRTRANSFER, 368);
/* lRights spans 362 to 365 and bPrivateKey 366 to 367, ending exactly at 368. */
AT(tdVKRTRANSFER, iClass, 358);
AT(tdVKRTRANSFER, bAcceptUnsigned, 360);
AT(tdVKRTRANSFER, lRights, 362);
AT(tdVKRTRANSFER, bPrivateKey, 366);

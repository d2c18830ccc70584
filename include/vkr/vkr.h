/*
 * Orvessa core library (libvkr.so): the flat C interface.
 *
 * Records are byte-packed and little-endian; pointer fields and handles are
 * native pointers. Every entry point that takes a tdVKRVALIDATE* reports a
 * failure there and returns 0; it returns 1 on success.
 */
#ifndef VKR_VKR_H
#define VKR_VKR_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VKR_API __attribute__((visibility("default")))
#else
#define VKR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

typedef int32_t VKRBOOL;

/* ===== Session ========================================================= */

/* The caller's status record. The library writes iReturn, iReason and
 * iDetail on failure; it leaves the words it does not own alone. */
typedef struct tdVKRVALIDATE {
  uint16_t iReturn;
  uint16_t iReason;
  uint16_t iDetail;
  uint32_t ulCaller;       /* 6: the caller's own word */
  uint8_t abCaller[12];    /* 10: the caller's own bytes */
  uint16_t iMode;          /* 22: uninstall check: 0 interactive, else unattended */
  uint16_t iLoggedOn;      /* 24: uninstall check answer in unattended mode */
  uint8_t abCaller2[2];    /* 26 */
} tdVKRVALIDATE;

/* Return codes (iReturn). */
enum {
  VKR_OK = 0,
  VKR_UNKNOWN = 1,
  VKR_VALIDATE = 2,
  VKR_RSA = 3,
  VKR_ODBC = 4,
  VKR_MEMORY = 5,
  VKR_FILESYS = 6,
  VKR_BADAREA = 7,
  VKR_BADCOUNT = 8,
  VKR_LOGINFAILURE = 9,
  VKR_NOTFOUND = 10,
  VKR_BADMETHOD = 11,
  VKR_NOPLAINTEXT = 12,
  VKR_NOENCRYPT = 13,
  VKR_HASHCHANGE = 14,
  VKR_NOLABEL = 15,
  VKR_BADSIGNATURE = 16,
  VKR_NOAREA = 17,
  VKR_NOTCURRENT = 18,
  VKR_NOIANDA = 19,
  VKR_NORELOGON = 20,
  VKR_PASSWORDREUSE = 21,
  VKR_DUPLICATE = 22,
  VKR_DUPSUPER = 23,
  VKR_DUPPRIMARY = 24,
  VKR_TOOMANYDOS = 25,
  VKR_NOPRIVATE = 26,
  VKR_PWCHANGE = 27,
  VKR_USERDISABLE = 28,
  VKR_NOTOPEN = 29,
  VKR_NOTSIGNER = 30,
  VKR_NORIGHTS = 31,
  VKR_VERSIONTOOOLD = 32,
  VKR_VERSIONTOONEW = 33,
  VKR_QDADB = 34,
  VKR_IMPORTEDFIRST = 35,
  VKR_KEYTOOLARGE = 36,
  VKR_USLABEL = 37,
  VKR_CANCELLED = 38,
  VKR_PKCS11 = 39,
  VKR_FORTEZZA = 40,
  VKR_OTPTIMEOUT = 41,
  VKR_NOIDENTIFIER = 42
};

/* The library's words for a status record: the text of iReturn, followed
 * for Validate (2) by the name of the validation class in iReason. Cut to
 * fit and always NUL-terminated within iCapacity. Returns 1 when the whole
 * text fit; 0 when it had to be cut, and 0 without writing anything for a
 * null record, a null buffer or a zero capacity. A code without a text
 * gives an empty string. */
VKR_API VKRBOOL VKRGetStatusText(const tdVKRVALIDATE* pValidate, char* pszText, uint16_t iCapacity);

VKR_API VKRBOOL VKRInit(tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRTerm(tdVKRVALIDATE* pValidate);
/* pInstall points to the 55953-byte installation record. */
VKR_API VKRBOOL VKRCreateNewKernel(void* pInstall, tdVKRVALIDATE* pValidate);

/* ===== Users =========================================================== */

/* A user identifier: a 16-byte UUID and a 4-byte extension, compared on all
 * 20 bytes. */
typedef struct tdVKRUSERID {
  uint8_t abUuid[16];
  uint8_t abExtension[4];
} tdVKRUSERID;

/* A date as it is exchanged and stored: the fields of a local time. */
typedef struct tdVKRDATE {
  uint16_t iYear;   /* 1970-2038 */
  uint8_t bMonth;   /* 1-12 */
  uint8_t bDay;     /* 1-31 */
  uint8_t bHour;    /* 0-23 */
  uint8_t bMinute;  /* 0-59 */
  uint8_t bSecond;  /* 0-59 */
  uint8_t bExtra;   /* sub-second byte */
} tdVKRDATE;

/* User classes (iClass); the class name is string iClass - 800. */
enum {
  VKR_CLASS_SUPER = 4001,
  VKR_CLASS_PRIMARY = 4002,
  VKR_CLASS_SECONDARY = 4003,
  VKR_CLASS_GUEST = 4004,
  VKR_CLASS_KEYLIST = 4005,
  VKR_CLASS_INTERNAL = 4006
};

/* Origin of a user (iCreation). */
enum { VKR_CREATED_HERE = 3501, VKR_CREATED_IMPORTED = 3502 };

/* Rights bit: may set another user's password. */
#define VKR_RIGHT_SET_PASSWORD 0x20u

/* The public user record every user entry point exchanges. Texts are
 * NUL-padded; a text of 100 characters fills its field without a NUL. The
 * word at 286 belongs to the caller; 300 and 302 are written as 0. */
typedef struct tdVKRUSER {
  char szName[100];          /* 0: upper case */
  char szDescription[100];   /* 100 */
  tdVKRUSERID tUserId;       /* 200 */
  uint16_t iCreation;        /* 220: VKR_CREATED_* */
  uint16_t iClass;           /* 222: VKR_CLASS_* */
  uint16_t iFlag224;         /* 224 */
  tdVKRDATE dtLastLogon;     /* 226 */
  tdVKRDATE dtDate2;         /* 234 */
  tdVKRDATE dtKeyPair;       /* 242 */
  tdVKRDATE dtCreated;       /* 250 */
  tdVKRDATE dtPasswordSet;   /* 258 */
  uint16_t bDisabled;        /* 266 */
  uint16_t bDosLoggable;     /* 268 */
  uint32_t lRights;          /* 270 */
  uint16_t iMaxLife;         /* 274 */
  uint16_t iMinLife;         /* 276 */
  uint16_t iPrompt;          /* 278 */
  uint16_t iGrace;           /* 280 */
  uint16_t iMinLen;          /* 282 */
  uint16_t iHistory;         /* 284 */
  uint16_t iCaller286;       /* 286: never written by the library */
  uint16_t bCaseSensitive;   /* 288 */
  uint16_t bOneTime;         /* 290 */
  uint16_t bFlag292;         /* 292 */
  uint16_t bAlpha;           /* 294 */
  uint16_t bMixed;           /* 296 */
  uint16_t bAdminReset;      /* 298 */
  uint16_t iZero300;         /* 300: written as 0 */
  uint16_t iZero302;         /* 302: written as 0 */
  uint16_t iGuestCount;      /* 304 */
  uint16_t iField306;        /* 306 */
  uint16_t bHighChars;       /* 308 */
  uint32_t lDriveLocks;      /* 310 */
  uint16_t iKeySize;         /* 314 */
  uint16_t iField316;        /* 316 */
} tdVKRUSER;

/* The logon record of VKRUserAuthenticate. */
typedef struct tdVKRLOGON {
  char szName[100];       /* 0 */
  char szPassword[256];   /* 100: or the response text of a one-time-password logon */
  uint16_t bOneTime;      /* 356: non-zero for a one-time-password logon */
} tdVKRLOGON;

/* The password record of VKRPasswordSet. */
typedef struct tdVKRPASSWORD {
  char szNew[256];        /* 0: folded to lower case when not case-sensitive */
  char szOld[256];        /* 256 */
  uint8_t abUnused[2];    /* 512 */
  uint8_t abNewDigest[16]; /* 514: out */
  uint8_t abOldDigest[16]; /* 530: out */
} tdVKRPASSWORD;

/* Reasons of VKR_PWCHANGE. */
enum {
  VKR_PW_AGE = 2003,
  VKR_PW_RULES = 2006,
  VKR_PW_ADMINSET = 2007,
  VKR_PW_EXPIRED = 2008
};

/* Passwords hold at most this many characters; longer ones are refused. */
#define VKR_MAX_PASSWORD 255
/* The one-time-password texts written by the library fit this many bytes. */
#define VKR_OTP_TEXT_SIZE 256
/* The key record of VKRUserSetKeys: 264 bytes then the public key. */
#define VKR_KEY_RECORD_HEAD 264

VKR_API VKRBOOL VKRUserAuthenticate(const tdVKRLOGON* pLogon, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRUserValidate(const char* pszPassword, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRUserIsPWValid(void);
/* Ends this process's logon and forgets the logged-on user the workstation
 * shares when it is this one. */
VKR_API VKRBOOL VKRUserLogoff(tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRPasswordSet(tdVKRPASSWORD* pPassword, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRPasswordUserSet(tdVKRUSER* pUser, const char* pszPassword, tdVKRVALIDATE* pValidate);

VKR_API VKRBOOL VKRUserAdd(tdVKRUSER* pUser, const char* pszPassword, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRUserDelete(const char* pszName, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRUserGet(tdVKRUSER* pUser, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRUserGetCount(uint16_t* pCount, tdVKRVALIDATE* pValidate);
/* pBuffer holds iCount names of 100 bytes. */
VKR_API VKRBOOL VKRUserGetList(void* pBuffer, uint16_t iCount, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRUserGetCurrent(tdVKRUSER* pUser, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRUserSet(tdVKRUSER* pUser, tdVKRVALIDATE* pValidate);
/* pszName: 100 bytes. */
VKR_API VKRBOOL VKRUserLastLog(char* pszName, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRUserAddDeleteList(const uint8_t* pUserId, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRUserSetKeys(tdVKRUSER* pUser, void* pKeyRecord, tdVKRVALIDATE* pValidate);

/* One-time passwords. Texts out need VKR_OTP_TEXT_SIZE bytes. */
VKR_API VKRBOOL VKROTPChallengeWrite(const char* pszUserName, char* pszChallenge, void* pReserved,
                                     uint16_t iFlag, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKROTPChallengeRead(const char* pszUserName, const char* pszChallenge, uint16_t iSize,
                                    char* pszResponse, void* pReserved, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKROTPResponseWrite(void* pA, void* pB, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKROTPResponseRead(const char* pszUserName, const char* pszResponse, uint16_t iSize,
                                   tdVKRVALIDATE* pValidate);


/* ===== Cipher methods, ciphers, digests ================================ */

/* Cipher method numbers. */
enum {
  VKR_METHOD_FILELOCKING = 1000,
  VKR_METHOD_DES_CBC = 1001,
  VKR_METHOD_RC4 = 1002,
  VKR_METHOD_RSA_PUBLIC = 1003,
  VKR_METHOD_RSA_PRIVATE = 1004,
  VKR_METHOD_RC5 = 1005,
  VKR_METHOD_BLOWFISH = 1006,
  VKR_METHOD_FASTCRYPT = 1007,
  VKR_METHOD_TRIPLE_DES = 1008,
  VKR_METHOD_SKIPJACK = 1009,
  VKR_METHOD_DES_TOKEN = 1010,
  VKR_METHOD_TRIPLE_DES_TOKEN = 1011,
  VKR_METHOD_INTL_RC4 = 1012,
  VKR_METHOD_INTL_DES = 1013,
  VKR_METHOD_BLOWFISH_CBC = 1014
};

/* Description of one cipher method. */
typedef struct tdVKRMETHODINFO {
  char szName[50];      /* 0: display name, NUL-terminated */
  uint16_t iBlock;      /* 50: output is a multiple of 8 bytes */
  uint16_t iStream;     /* 52: output length = input length */
  uint16_t iAvailable;  /* 54: offered for use */
  uint16_t iFlag4;      /* 56 */
  uint16_t iKnown;      /* 58: a defined method */
  uint32_t ulMethod;    /* 60: the method; 1000 for an undefined number */
} tdVKRMETHODINFO;

/* The crypto parameter block of the cipher, signature and encoding calls.
 * Init creates the state behind hCipher/hKey, Final destroys it. */
typedef struct tdVKRCRYPT {
  uint16_t iReturn;          /* 0: set to 0 by Init and Update */
  uint16_t iReserved;        /* 2 */
  uint16_t iMethod;          /* 4 */
  uint16_t iDirection;       /* 6: 0 decrypt, else encrypt */
  uint8_t abReserved[20];    /* 8 */
  void* pKey;                /* 28: key bytes, or a key handle for RSA */
  uint16_t iKeyLength;       /* 32 (in 32-bit layout) */
  uint8_t* pInput;           /* 34 */
  uint16_t iInputLength;     /* 38 */
  uint8_t* pOutput;          /* 40 */
  uint16_t iOutputCapacity;  /* 44 */
  uint16_t iOutputLength;    /* 46: produced by the last call */
  uint8_t* pIV;              /* 48: 8 bytes, CBC methods */
  uint8_t abReserved2[8];    /* 52 */
  void* hCipher;             /* 60: cipher state */
  void* hKey;                /* 64: key state */
  uint16_t iPrefixPending;   /* 68: method 1013 */
} tdVKRCRYPT;

/* The MD5 block of the digest calls. */
typedef struct tdVKRHASH {
  uint16_t iReserved;        /* 0 */
  uint8_t* pInput;           /* 2 */
  uint16_t iInputLength;     /* 6 */
  uint8_t* pOutput;          /* 8: receives 16 bytes */
  uint16_t iReserved2;       /* 12 */
  uint32_t aulState[4];      /* 14: A, B, C, D */
  uint32_t aulCount[2];      /* 30: bit count, low word first */
  uint8_t abBuffer[64];      /* 38: partial input block */
} tdVKRHASH;

VKR_API VKRBOOL VKRMethodInfo(tdVKRMETHODINFO* pInfo, uint16_t iMethod);
VKR_API VKRBOOL VKRMethodCount(uint16_t* pCount, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRMethodList(void* pBuffer, uint16_t iSize, tdVKRVALIDATE* pValidate);

VKR_API VKRBOOL VKRCryptoInit(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRCryptoUpdate(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRCryptoFinal(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKREncryptRC4(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRDecryptRC4(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKREncryptBlowfish(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRDecryptBlowfish(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);

VKR_API VKRBOOL VKRHashInit(tdVKRHASH* pHash, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRHashUpdate(tdVKRHASH* pHash, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRHashFinal(tdVKRHASH* pHash, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRGenerateHash(tdVKRHASH* pHash);


/* ===== Public keys and signatures ====================================== */

/* Key handles: tdVKRCRYPT.pKey of the public-key methods (1003, 1004) and of
 * VKRSignatureCreate/Verify points to a key handle the library made. */

/* Filled by VKRGenerateKeyPair. */
typedef struct tdVKRKEYPAIR {
  uint8_t* pPublicBER;        /* 0: receives the public key BER */
  uint8_t* pPrivateBER;       /* 4: receives the private key BER */
  uint16_t iPublicCapacity;   /* 8 */
  uint16_t iPrivateCapacity;  /* 10 */
  uint16_t iPublicLength;     /* 12: out */
  uint16_t iPrivateLength;    /* 14: out */
  uint16_t iModulusBits;      /* 16: chosen by the caller */
} tdVKRKEYPAIR;

VKR_API VKRBOOL VKRGenerateKeyPair(tdVKRKEYPAIR* pPair, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRGetPublicBER(const char* pszUserName, uint8_t* pBuffer, uint16_t iCapacity,
                                uint16_t* piLength, tdVKRVALIDATE* pValidate);
/* pKey/iKeyLength: a public (private) key BER. */
VKR_API VKRBOOL VKREncryptPublicKey(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRDecryptPrivateKey(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);

/* Signatures: input = the data; creation writes to pOutput (iOutputCapacity,
 * iOutputLength); verification reads the signature from pOutput with length
 * iOutputCapacity. */
VKR_API VKRBOOL VKRSignatureCreate(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRSignatureVerify(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRSignatureInit(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRSignatureUpdate(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRSignatureFinal(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRVerifyInit(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRVerifyUpdate(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRVerifyFinal(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
/* pKey/iKeyLength: a private key BER (PKCS #8) / public key BER (X.509). */
VKR_API VKRBOOL VKRSignatureCreateBER(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRSignatureVerifyBER(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);

/* ===== Random numbers, identifiers, text encoding ====================== */

VKR_API uint32_t VKRRandom(uint32_t ulModulus);
VKR_API VKRBOOL VKRCreateRandomKey(uint8_t* pBuffer, uint16_t iLength, tdVKRVALIDATE* pValidate);
/* pUuid receives 20 bytes: the 16-byte UUID and a zero 4-byte extension. */
VKR_API VKRBOOL VKRGenerateUUID(const char* pszUserName, uint8_t* pUuid, tdVKRVALIDATE* pValidate);
/* The identifier (20 bytes) of the named user, from the user cache. */
VKR_API VKRBOOL VKRGetUuid(const char* pszUserName, uint8_t* pUuid, tdVKRVALIDATE* pValidate);
/* The name of the user with this identifier, as a 100-byte NUL-padded field. */
VKR_API VKRBOOL VKRGetUserName(const uint8_t* pUuid, char* pszUserName, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKREncode(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRDecode(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);


/* ===== Storage and configuration ======================================= */

/* The workstation configuration record (321 bytes). */
typedef struct tdVKRWSCONFIG {
  tdVKRDATE dtChanged;        /* 0: date of the last change */
  uint16_t bSwitchA;          /* 8 */
  uint16_t bSwitchB;          /* 10 */
  uint16_t bSwitchC;          /* 12 */
  uint16_t bSwitchD;          /* 14 */
  uint16_t bSwitchE;          /* 16 */
  uint16_t bSwitchF;          /* 18 */
  uint16_t bSwitchG;          /* 20 */
  uint16_t bSwitchH;          /* 22 */
  uint16_t bConsoleReport;    /* 24: report the primary user to the console */
  uint16_t bSwitchJ;          /* 26 */
  uint16_t bSwitchK;          /* 28 */
  uint16_t bSwitchL;          /* 30 */
  uint16_t iAlarmDuration;    /* 32 */
  uint16_t iBadLogonLock;     /* 34 */
  uint16_t iMaxLife;          /* 36: maximum password life, days */
  uint16_t iMinLife;          /* 38: minimum password life, days */
  uint16_t iMinLen;           /* 40: minimum password length */
  uint16_t bCaseSensitive;    /* 42 */
  uint16_t bSwitchN;          /* 44 */
  uint16_t iKeySize;          /* 46: modulus bits of new users' key pairs */
  uint16_t iKeySizeMax;       /* 48: numeric setting R */
  uint16_t iKeySizeMin;       /* 50: numeric setting Q */
  uint16_t bAuditing;         /* 52 */
  uint16_t iHistory;          /* 54: previous passwords remembered */
  uint16_t iDefaultMethod;    /* 56 */
  char szText[255];           /* 58 */
  uint16_t iTimeout;          /* 313 */
  uint16_t bAlphaRule;        /* 315: letters and other characters */
  uint16_t bMixedRule;        /* 317: upper and lower case */
  uint16_t iRecordNumber;     /* 319 */
} tdVKRWSCONFIG;

/* Reads the workstation configuration (record 1) again and copies it out. */
VKR_API VKRBOOL VKRWSConfigGet(tdVKRWSCONFIG* pConfig, tdVKRVALIDATE* pValidate);

/* ===== Workstation policy and auditing ================================== */

/* Rights bits the workstation policy checks (lRights of the logged-on user). */
#define VKR_RIGHT_MESSAGES 0x02u
#define VKR_RIGHT_POLICY 0x08u    /* configuration changes, purging the audit log */
#define VKR_RIGHT_UNINSTALL 0x10u
#define VKR_RIGHT_BOOTLOCK 0x80u

/* A workstation message: numbers 1001-1007. */
typedef struct tdVKRWSMESSAGE {
  uint16_t iNumber;   /* 0 */
  uint16_t iLength;   /* 2 */
  char szText[256];   /* 4: NUL-terminated, NUL-padded */
} tdVKRWSMESSAGE;

/* Stores the record as the workstation configuration and copies it back
 * dated now. Needs VKR_RIGHT_POLICY (VKR_NORIGHTS otherwise, and the attempt
 * is audited); a changed key size must lie in 360-2048 (VKR_VALIDATE,
 * reason 71). Each changed audited field adds its audit event once. */
VKR_API VKRBOOL VKRWSConfigSet(tdVKRWSCONFIG* pConfig, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRWSPasswordSet(tdVKRWSCONFIG* pConfig, tdVKRVALIDATE* pValidate);
/* A message of more than 255 characters gives VKR_BADAREA; so does a number
 * outside 1001-1007. */
VKR_API VKRBOOL VKRWSMessageGet(tdVKRWSMESSAGE* pMessage, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRWSMessageSet(tdVKRWSMESSAGE* pMessage, tdVKRVALIDATE* pValidate);

/* pLogon: the caller's name and password; on success the workstation key
 * (16 bytes) is in szPassword, the rest of it zero. pValidate->iMode 0 asks
 * interactively (the password is checked; VKR_RIGHT_UNINSTALL needed);
 * otherwise unattended: with nobody logged on iLoggedOn is 0 and no key is
 * given; with a user logged on the key is given (iLoggedOn 1) only when that
 * user holds VKR_RIGHT_UNINSTALL, else VKR_NORIGHTS. */
VKR_API VKRBOOL VKRIsOkToUninstall(tdVKRLOGON* pLogon, tdVKRVALIDATE* pValidate);
/* The same check with VKR_RIGHT_BOOTLOCK; a request other than 1 gives the key. */
VKR_API VKRBOOL VKRIsOkToChangeBootLock(tdVKRLOGON* pLogon, const uint16_t* pRequest, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRIsUuidDeleted(const uint8_t* pUuid /* 20 bytes */);
/* Copies the stored mini-user record of that name into pBuffer; 1 when found. */
#define VKR_MINI_RECORD_BUFFER 8192
VKR_API VKRBOOL VKRWSGetMiniUser(const char* pszName, void* pBuffer /* VKR_MINI_RECORD_BUFFER */,
                                 tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRRequestBootlockRemove(uint32_t ulFlag, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRCancelBootlockRemove(tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRQueryBootlockRemove(uint32_t* pulFlagged, tdVKRVALIDATE* pValidate);

/* Host-window notifications: WM_COMMAND with the identifier, posted to the
 * registered window. */
VKR_API VKRBOOL ScreenLockConfigurationChange(void);
VKR_API VKRBOOL ShutdownQdautoForUninstall(void);
VKR_API VKRBOOL PrepareForScreenLockChanges(void* hWindow, uint16_t iId);
VKR_API VKRBOOL PrepareForSecureDirChanges(void* hWindow, uint16_t iId);
VKR_API VKRBOOL PrepareForAuditChanges(void* hWindow, uint16_t iId);
VKR_API VKRBOOL PrepareForUninstall(void* hWindow, uint16_t iId);

/* Kept for callers of the workstation groups and products: each does nothing. */
VKR_API VKRBOOL VKRWSGroupAdd(void);
VKR_API VKRBOOL VKRWSGroupDelete(void);
VKR_API VKRBOOL VKRWSGroupGet(void);
VKR_API VKRBOOL VKRWSGroupGetCount(void);
VKR_API VKRBOOL VKRWSGroupGetList(void);
VKR_API VKRBOOL VKRWSGroupSet(void);
VKR_API VKRBOOL VKRWSProductAdd(void);
VKR_API VKRBOOL VKRWSProductDelete(void);
VKR_API VKRBOOL VKRWSProductGet(void);
VKR_API VKRBOOL VKRWSProductGetCount(void);
VKR_API VKRBOOL VKRWSProductGetList(void);
VKR_API VKRBOOL VKRWSProductSet(void);

/* One audit event; the same record liborvaudit takes. */
#ifndef ORV_TAG_AUDIT_EVENT
#define ORV_TAG_AUDIT_EVENT
typedef struct tagAuditEvent {
  uint16_t iEvent;      /* 0: event code */
  const char* pszText;  /* 2: NUL-terminated text, or NULL */
  uint32_t dwData1;     /* further values, 0 when unused */
  uint32_t dwData2;
} tagAuditEvent;
#endif

/* Adds the event when auditing is active in this process: the log's result
 * (nonzero on success), 0 when inactive. Events are buffered in the process
 * and written by FlushAuditBuffer, ShutdownAuditing (which VKRTerm calls)
 * and when the buffer fills. */
VKR_API VKRBOOL VKRAuditAdd(const tagAuditEvent* pEvent);
/* VKRInit starts auditing; these are for hosts that drive it themselves. */
VKR_API VKRBOOL InitializeAuditing(void);
VKR_API VKRBOOL AuditConfigurationChange(void);
/* Needs a logon and VKR_RIGHT_POLICY (a refusal is audited); the emptied log
 * starts with the purge. */
VKR_API VKRBOOL PurgeOrvaudit(void);
VKR_API VKRBOOL FlushAuditBuffer(void);
VKR_API VKRBOOL ShutdownAuditing(void);


/* ===== Driver requests ================================================= */

/* Results of the SK calls: 0 success, 1 the request failed (or its output
 * had the wrong size), 2 the driver's device could not be opened. */
enum { SK_OK = 0, SK_FAILED = 1, SK_NO_DEVICE = 2 };

/* Control code of driver function n. */
#define SK_CODE(n) (0xA6400000u + 4u * (uint32_t)(n))

/* Path buffers of the path-buffer calls: the caller's buffer must hold this
 * many bytes, all of which are sent. */
#define SK_PATH_BUFFER 260
#define SK_PATH_BUFFER_EX 261
/* Size of the record of SKAddWardfoldFolder. */
#define SK_FOLDER_RECORD 528
/* The never-decrypt table: ten application names of 261 bytes each. */
#define SK_NEVER_DECRYPT_SLOTS 10
#define SK_NEVER_DECRYPT_TABLE (SK_NEVER_DECRYPT_SLOTS * SK_PATH_BUFFER_EX)

VKR_API uint32_t SKOpen(void);
VKR_API uint32_t SKClose(void);
VKR_API uint32_t SKGetVersion(uint32_t* pulVersion);
VKR_API uint32_t SKIsInitialized(uint32_t* pulInitialized);
VKR_API uint32_t SKInitialize(const uint32_t* pulValue, uint32_t* pulResult);
VKR_API uint32_t SKShutdown(void);
VKR_API uint32_t SKSetFileOverride(const char* pszPath);
VKR_API uint32_t SKResetFileOverride(const char* pszPath);
VKR_API uint32_t SKDisableKernel(void);
VKR_API uint32_t SKEnableKernel(void);
VKR_API uint32_t SKInitializeWardfoldFolders(void);
VKR_API uint32_t SKAddWardfoldFolder(const void* pRecord /* SK_FOLDER_RECORD bytes */);
VKR_API uint32_t SKRemoveWardfoldFolder(const char* pszPath);
VKR_API uint32_t SKShutdownWardfoldFolders(void);
VKR_API uint32_t SKDisableProtection(uint32_t ulValue);
VKR_API uint32_t SKEnableProtection(uint32_t ulValue);
VKR_API uint32_t SKGetFileStatus(const char* pszPath, uint32_t* pulStatus);
VKR_API uint32_t SKDaemonCall(void);
VKR_API uint32_t SKDisableWardfold(void);
VKR_API uint32_t SKEnableWardfold(void);
VKR_API uint32_t SKQueryWardfold(uint32_t* pulOn);
VKR_API uint32_t SKSetWardfoldDelay(uint32_t ulDelay);
VKR_API uint32_t SKForceEncryptAll(void);
VKR_API uint32_t SKStopDaemon(void);
VKR_API uint32_t SKQueryDaemon(uint32_t* pulDaemon);
/* ulDrive: the low byte is the drive number, 1 for A. */
VKR_API uint32_t SKQuerySubst(uint32_t ulDrive, char* pszOut /* SK_PATH_BUFFER */);
VKR_API uint32_t SKGetLFN(const char* pszPath /* SK_PATH_BUFFER */, char* pszOut /* SK_PATH_BUFFER */);
VKR_API uint32_t SKQueryActivity(uint32_t* pulActivity);
VKR_API uint32_t SKGetBootLockLogon(void* pOut, uint32_t* pulCount);
VKR_API uint32_t SKEnumWardfoldFolder(uint32_t ulInSize, const void* pIn, void* pOut, uint32_t ulOutSize);
VKR_API uint32_t SKSetNeverDecryptApps(const void* pTable /* SK_NEVER_DECRYPT_TABLE */);
VKR_API uint32_t SKSetNeverEncryptFiles(const void* pBuffer);
VKR_API uint32_t SKQueryStatus(uint32_t* pulStatus);
VKR_API uint32_t SKAddFileObject(const char* pszPath);
VKR_API uint32_t SKEnumFileObject(const char* pszPath /* SK_PATH_BUFFER */, void* pOut, uint32_t ulOutSize);
VKR_API uint32_t SKDisableEncrypt(void);
VKR_API uint32_t SKEnableEncrypt(void);
VKR_API uint32_t SKSetCurrentUser(const tdVKRUSERID* pUserId);
VKR_API uint32_t SKReadyToCallVKRSAFE(void* pOut, uint32_t ulSize);
VKR_API uint32_t SKVKRSAFEComplete(const void* pIn, uint32_t ulSize);
VKR_API uint32_t SKDisableInput(void);
VKR_API uint32_t SKEnableInput(void);
VKR_API uint32_t SKSetConfig(uint32_t ulValue);
VKR_API uint32_t SKWardfoldScan(uint32_t ulValue, uint32_t ulScratch);
VKR_API uint32_t SKWardfoldScanComplete(void);
VKR_API uint32_t SKGetReloadFlag(uint32_t* pulReload);
VKR_API uint32_t SKSetReloadFlag(void);
VKR_API uint32_t SKEnableFileAutocrypt(const char* pszPath /* SK_PATH_BUFFER_EX */, uint32_t* pulResult);
VKR_API uint32_t SKDisableFileAutocrypt(const char* pszPath /* SK_PATH_BUFFER_EX */, uint32_t* pulResult);
VKR_API uint32_t SKGetFileAutocrypt(const char* pszPath /* SK_PATH_BUFFER_EX */, uint32_t* pulAutocrypt);
VKR_API uint32_t SKOldDisableProtection(const char* pszPath /* SK_PATH_BUFFER_EX */);
VKR_API uint32_t SKOldEnableProtection(const char* pszPath /* SK_PATH_BUFFER_EX */);
VKR_API uint32_t SKReadyToEncrypt(void* pOut, uint32_t ulSize);
VKR_API uint32_t SKReadyToDecrypt(void* pOut, uint32_t ulSize);
VKR_API uint32_t SKReadyToACL(void* pOut, uint32_t ulSize);
VKR_API uint32_t SKReadyToSecureDir(void* pOut, uint32_t ulSize);
VKR_API uint32_t SKEncryptComplete(const void* pIn, uint32_t ulSize);
VKR_API uint32_t SKDecryptComplete(const void* pIn, uint32_t ulSize);
VKR_API uint32_t SKACLComplete(const void* pIn, uint32_t ulSize);
VKR_API uint32_t SKDirComplete(const void* pIn, uint32_t ulSize);
VKR_API uint32_t SKSetProtectDatabase(const void* pIn, uint32_t ulSize);
VKR_API uint32_t SKShutdownBastion(void);
VKR_API uint32_t SKDisableBastion(void);
VKR_API uint32_t SKEnableBastion(void);
VKR_API uint32_t SKReadyToCallBastion(void* pOut, uint32_t ulSize);
VKR_API uint32_t SKBastionComplete(const void* pIn, uint32_t ulSize);
VKR_API uint32_t SKReadyToProtect(void* pOut, uint32_t ulSize);
VKR_API uint32_t SKProtectComplete(const void* pIn, uint32_t ulSize);

/* ===== Labels and secure wipe ========================================== */

/* The caller's label handle: the file, an open descriptor to work through
 * (or -1 to open the file by name) and the label object that
 * VKRLabelConstructor makes and VKRLabelDestructor destroys. */
typedef struct tdVKRFILE {
  char szFileName[256];  /* 0: NUL-terminated path */
  int32_t hFile;         /* 256: file descriptor, or -1 */
  void* pLabel;          /* 260: the label object */
} tdVKRFILE;

/* The 662-byte label header, as it begins every labelled file. */
typedef struct tdVKRLABELINFO {
  uint32_t ulDataOffset;      /* 0: where the contents begin, a multiple of 1024 */
  uint16_t iSignatureLength;  /* 4 */
  char szLabelText[32];       /* 6: "Quorvane RAZOVU" */
  char szLabelInfo[256];      /* 38: text for whoever reads the raw file */
  uint16_t iLabelType;        /* 294: 3201 keyed, 3202 rule */
  uint16_t iVersionMajor;     /* 296 */
  uint16_t iVersionMinor;     /* 298 */
  uint16_t iMethod;           /* 300: cipher method of the contents */
  uint16_t iCompression;      /* 302 */
  uint16_t iAclCount;         /* 304: entries in the ACL block */
  uint16_t iAclLength;        /* 306: bytes of the ACL block */
  uint16_t aiReserved[3];     /* 308: 0 */
  uint32_t aulReserved[2];    /* 314: 0 */
  uint16_t bAutoEncrypt;      /* 322 */
  uint16_t bDomestic;         /* 324: 0 for the international methods */
  uint8_t abIV[16];           /* 326 */
  tdVKRUSERID tWriter;        /* 342 */
  tdVKRDATE dtWrite;          /* 362 */
  tdVKRUSERID tCreator;       /* 370 */
  tdVKRDATE dtCreated;        /* 390 */
  tdVKRDATE dtFile;           /* 398 */
  char szFileName[256];       /* 406: the file's name before encryption */
} tdVKRLABELINFO;

/* One ACL entry as VKRLabelUserInfo gives it (the wrapped key left out). */
typedef struct tdVKRACLINFO {
  uint16_t iLength;         /* 0: 42 + wrapped-key length */
  tdVKRUSERID tUser;        /* 2 */
  tdVKRDATE dtKey;          /* 22: date of the user's key pair */
  uint16_t iType;           /* 30: 3401 user, 3402 recovery */
  uint16_t iVersionMajor;   /* 32 */
  uint16_t iVersionMinor;   /* 34 */
  uint16_t iRights;         /* 36 */
  uint16_t iEncryptType;    /* 38 */
  uint16_t iKeyLength;      /* 40 */
} tdVKRACLINFO;

enum { VKR_LABEL_KEYED = 3201, VKR_LABEL_RULE = 3202 };
enum { VKR_ACL_USER = 3401, VKR_ACL_RECOVERY = 3402 };
/* Modes of VKR_WipeFile: one pass of 0x0A, three passes 0x0A, 0x05, 0x03;
 * any other value only renames and deletes. */
enum { VKR_WIPE_ONE_PASS = 2, VKR_WIPE_THREE_PASSES = 3 };

#if defined(__cplusplus)
#define VKR_RECORD_CHECK(c, m) static_assert(c, m)
#else
#define VKR_RECORD_CHECK(c, m) _Static_assert(c, m)
#endif
VKR_RECORD_CHECK(sizeof(tdVKRFILE) == 260 + sizeof(void*), "tdVKRFILE size");
VKR_RECORD_CHECK(offsetof(tdVKRFILE, hFile) == 256, "tdVKRFILE.hFile");
VKR_RECORD_CHECK(offsetof(tdVKRFILE, pLabel) == 260, "tdVKRFILE.pLabel");
VKR_RECORD_CHECK(sizeof(tdVKRLABELINFO) == 662, "tdVKRLABELINFO size");
VKR_RECORD_CHECK(offsetof(tdVKRLABELINFO, szLabelInfo) == 38, "tdVKRLABELINFO.szLabelInfo");
VKR_RECORD_CHECK(offsetof(tdVKRLABELINFO, iLabelType) == 294, "tdVKRLABELINFO.iLabelType");
VKR_RECORD_CHECK(offsetof(tdVKRLABELINFO, iAclLength) == 306, "tdVKRLABELINFO.iAclLength");
VKR_RECORD_CHECK(offsetof(tdVKRLABELINFO, bAutoEncrypt) == 322, "tdVKRLABELINFO.bAutoEncrypt");
VKR_RECORD_CHECK(offsetof(tdVKRLABELINFO, abIV) == 326, "tdVKRLABELINFO.abIV");
VKR_RECORD_CHECK(offsetof(tdVKRLABELINFO, tWriter) == 342, "tdVKRLABELINFO.tWriter");
VKR_RECORD_CHECK(offsetof(tdVKRLABELINFO, dtWrite) == 362, "tdVKRLABELINFO.dtWrite");
VKR_RECORD_CHECK(offsetof(tdVKRLABELINFO, tCreator) == 370, "tdVKRLABELINFO.tCreator");
VKR_RECORD_CHECK(offsetof(tdVKRLABELINFO, dtFile) == 398, "tdVKRLABELINFO.dtFile");
VKR_RECORD_CHECK(offsetof(tdVKRLABELINFO, szFileName) == 406, "tdVKRLABELINFO.szFileName");
VKR_RECORD_CHECK(sizeof(tdVKRACLINFO) == 42, "tdVKRACLINFO size");
VKR_RECORD_CHECK(offsetof(tdVKRACLINFO, iType) == 30, "tdVKRACLINFO.iType");
VKR_RECORD_CHECK(offsetof(tdVKRACLINFO, iKeyLength) == 40, "tdVKRACLINFO.iKeyLength");
#undef VKR_RECORD_CHECK

VKR_API VKRBOOL VKRLabelConstructor(tdVKRFILE* pFile, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelDestructor(tdVKRFILE* pFile, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelNew(tdVKRFILE* pFile, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelResetKey(tdVKRFILE* pFile, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelInfo(tdVKRFILE* pFile, tdVKRLABELINFO* pInfo, tdVKRVALIDATE* pValidate);
/* pKeys receives 32 bytes: the file key, then the IV. */
VKR_API VKRBOOL VKRLabelKeys(tdVKRFILE* pFile, uint8_t* pKeys, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelRead(tdVKRFILE* pFile, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelWrite(tdVKRFILE* pFile, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelSetAutoEncrypt(tdVKRFILE* pFile, uint32_t bAuto, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelSetEncryption(tdVKRFILE* pFile, uint16_t iMethod, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelSetCompression(tdVKRFILE* pFile, uint16_t iCompression, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelSetType(tdVKRFILE* pFile, uint16_t iType, tdVKRVALIDATE* pValidate);
/* Checks the date; the label is not changed. */
VKR_API VKRBOOL VKRLabelSetFileDate(tdVKRFILE* pFile, const tdVKRDATE* pDate, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelIsCurrentUserMember(tdVKRFILE* pFile, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelIsUserMember(tdVKRFILE* pFile, const char* pszUserName, tdVKRVALIDATE* pValidate);
/* A user already in the label is refused with VKR_DUPLICATE; deleting
 * removes every user entry of that user. */
VKR_API VKRBOOL VKRLabelUserAdd(tdVKRFILE* pFile, const char* pszUserName, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelUserDelete(tdVKRFILE* pFile, const char* pszUserName, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelUserAddUuid(tdVKRFILE* pFile, const uint8_t* pUuid /* 20 bytes */,
                                    tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelUserDeleteUuid(tdVKRFILE* pFile, const uint8_t* pUuid /* 20 bytes */,
                                       tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelUserCount(tdVKRFILE* pFile, uint16_t* pCount, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelUserInfo(tdVKRFILE* pFile, const char* pszUserName, void* pEntry /* tdVKRACLINFO */,
                                 tdVKRVALIDATE* pValidate);
/* 100 bytes per name, 20 per identifier; VKR_BADAREA when iSize is short. */
VKR_API VKRBOOL VKRLabelListNames(tdVKRFILE* pFile, void* pBuffer, uint16_t iSize, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelListUuids(tdVKRFILE* pFile, void* pBuffer, uint16_t iSize, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelGroupAdd(tdVKRFILE* pFile, const char* pszGroup, void* pReserved,
                                 tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelGroupDelete(tdVKRFILE* pFile, const char* pszGroup, void* pReserved,
                                    tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRLabelSetFileName(tdVKRFILE* pFile, const char* pszName, uint16_t iSize,
                                    tdVKRVALIDATE* pValidate);
/* The name with its NUL must fit iSize bytes (261 always do), else VKR_BADAREA. */
VKR_API VKRBOOL VKRLabelGetFileName(tdVKRFILE* pFile, char* pszName, uint16_t iSize, tdVKRVALIDATE* pValidate);
/* The workstation's label information text, put into every label made
 * afterwards. pFile may be NULL. */
VKR_API VKRBOOL VKRLabelSetFileText(tdVKRFILE* pFile, const char* pszText);
VKR_API VKRBOOL VKRLabelGetFileText(tdVKRFILE* pFile, char* pszText, uint16_t iSize, tdVKRVALIDATE* pValidate);

/* Overwrites a file in place, then renames it aside and deletes it. Reports
 * nothing; VKRWipeFile does the same and says why a file was not wiped. */
VKR_API void VKR_WipeFile(const char* pszPath, uint16_t iMode);
VKR_API VKRBOOL VKRWipeFile(const char* pszPath, uint16_t iMode, tdVKRVALIDATE* pValidate);


/* ---- User import and export, the DOS logon export, the console ---------- */

/* The first argument of VKRUserExport and VKRUserImport. */
typedef struct tdVKRTRANSFER {
  char szName[100];          /*   0: export: the user to export */
  uint8_t abReserved[258];   /* 100 */
  uint16_t iClass;           /* 358: import: class to give (0: secondary) */
  uint16_t bAcceptUnsigned;  /* 360: import: take the record without checking its signature */
  uint32_t lRights;          /* 362: import: rights to give */
  uint16_t bPrivateKey;      /* 366: export: include the private-key material */
} tdVKRTRANSFER;

/* An export record: one user-database slot in a buffer of this size. */
#define VKR_TRANSFER_RECORD_SIZE 8192

/* Writes the named user, re-signed by the logged-on user, into pRecord
 * (VKR_TRANSFER_RECORD_SIZE bytes). Without bPrivateKey the record carries
 * no private key and nothing a password could be guessed against. */
VKR_API VKRBOOL VKRUserExport(const tdVKRTRANSFER* pTransfer, void* pRecord, void* pReserved,
                              tdVKRVALIDATE* pValidate);
/* Checks, adapts and stores the user of an export record (at most
 * VKR_TRANSFER_RECORD_SIZE bytes are read). A refused record stores nothing. */
VKR_API VKRBOOL VKRUserImport(const tdVKRTRANSFER* pTransfer, const void* pRecord, tdVKRVALIDATE* pValidate);
/* Puts the workstation key where the DOS logon reads it, for every user of
 * the mini-user database. Refused (VKR_FILESYS, reason 5) unless the
 * mini-user database and its folder are private to their owner. */
VKR_API VKRBOOL VKRUserPunchDosFat(tdVKRVALIDATE* pValidate);
/* Reports the primary user to the console database; 0 when the workstation
 * does not report, the console library is missing, or the console refused. */
VKR_API VKRBOOL VKRReportPrimary(tdVKRVALIDATE* pValidate);

/* ===== Wardfold folders: rules, never-encrypt lists, bulk pass ========= */

/* The background pass's job record. */
typedef struct tdQDAUTOJOB {
  char szFolder[261];  /* 0 */
  uint16_t iChange;    /* 261: 1 method changed, 2 label changed */
  uint32_t bSelfFree;  /* 263: runs on its own thread and frees itself */
} tdQDAUTOJOB;

/* What a pass over a folder did (VKRFolderUpdate, VKRFolderDecrypt). */
typedef struct tdVKRFOLDERPASS {
  uint32_t ulFiles;        /* 0: files looked at */
  uint32_t ulInLine;       /* 4: already as the rule wants */
  uint32_t ulEncrypted;    /* 8: plain, now encrypted */
  uint32_t ulReencrypted;  /* 12: under another label, now under the rule */
  uint32_t ulDecrypted;    /* 16: now plain (VKRFolderDecrypt) */
  uint32_t ulSkipped;      /* 20: never-encrypt names */
  uint32_t ulBusy;         /* 24: in use, left for the next pass */
  uint32_t ulFailed;       /* 28: could not be brought in line */
  uint64_t ullBytes;       /* 32: contents rewritten */
  uint32_t bComplete;      /* 40: every file in line; the folder is in sync */
} tdVKRFOLDERPASS;

/* Called after each file; returning 0 stops the pass. */
typedef uint32_t (*VKRFOLDERPROGRESS)(void* pContext, uint32_t ulDone, uint32_t ulTotal);

#if defined(__cplusplus)
#define VKR_RECORD_CHECK(c, m) static_assert(c, m)
#else
#define VKR_RECORD_CHECK(c, m) _Static_assert(c, m)
#endif
VKR_RECORD_CHECK(sizeof(tdQDAUTOJOB) == 267, "tdQDAUTOJOB size");
VKR_RECORD_CHECK(offsetof(tdQDAUTOJOB, iChange) == 261, "tdQDAUTOJOB.iChange");
VKR_RECORD_CHECK(sizeof(tdVKRFOLDERPASS) == 44, "tdVKRFOLDERPASS size");
#undef VKR_RECORD_CHECK

/* An opaque handle of the product's settings key, or NULL. */
VKR_API void* QDAUTO_GetRegistryKey(void);
/* The product directory (ending in '/') into a 260-byte buffer. */
VKR_API VKRBOOL QDAUTO_GetKeysteadDirectory(char* pszBuffer);
/* Constructs the handle's label and reads the folder's rule into it; the
 * caller destroys it. 0 when the folder has no readable rule. */
VKR_API VKRBOOL QDAUTO_ReadDirectoryRule(const char* pszFolder, tdVKRFILE* pFile);
/* 1 built, 2 a list file could not be read (the built-in patterns stand). */
VKR_API uint32_t QDAUTO_BuildNeverEncryptList(void);
VKR_API void QDAUTO_ShutdownNeverEncryptList(void);
VKR_API VKRBOOL QDAUTO_FileOnNeverEncryptList(const char* pszPath);
VKR_API VKRBOOL QDAUTO_IsFileInUse(const char* pszPath);
VKR_API VKRBOOL QDAUTO_EncryptRC4(void* pBuffer, uint16_t iLength, const uint8_t* pKey, uint16_t iKeyLength);
VKR_API VKRBOOL QDAUTO_DecryptRC4(void* pBuffer, uint16_t iLength, const uint8_t* pKey, uint16_t iKeyLength);
VKR_API uint16_t QDAUTO_Checksum(const void* pBuffer, uint16_t iLength);
VKR_API VKRBOOL QDAUTO_UpdateFilesInBackground(const char* pszFolder, uint16_t iChange);
VKR_API VKRBOOL QDAUTO_UpdateFilesInForeground(const char* pszFolder, uint16_t iChange);
VKR_API VKRBOOL QDAUTO_UpdateFilesAfterRuleChange(tdQDAUTOJOB* pJob);

/* The folder's rule: signed and written as its hidden rule file in one
 * step (the old rule stays until the new one is complete). */
VKR_API VKRBOOL VKRFolderWriteRule(const char* pszFolder, tdVKRFILE* pRule, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRFolderRemoveRule(const char* pszFolder, tdVKRVALIDATE* pValidate);
/* Brings the folder's files in line with its rule (iChange 1 or 2); the
 * folder's list entry is out of line until a pass completes. pResult and
 * pProgress may be NULL. */
VKR_API VKRBOOL VKRFolderUpdate(const char* pszFolder, uint16_t iChange, VKRFOLDERPROGRESS pProgress,
                                void* pContext, tdVKRFOLDERPASS* pResult, tdVKRVALIDATE* pValidate);
/* Decrypts every labelled file of the folder. */
VKR_API VKRBOOL VKRFolderDecrypt(const char* pszFolder, VKRFOLDERPROGRESS pProgress, void* pContext,
                                 tdVKRFOLDERPASS* pResult, tdVKRVALIDATE* pValidate);
/* The patterns of the never-encrypt file: 261 bytes each into pBuffer of
 * ulSize bytes (VKR_BADAREA when short), their number in *pCount. */
VKR_API VKRBOOL VKRNeverEncryptGet(char* pBuffer, uint32_t ulSize, uint16_t* pCount, tdVKRVALIDATE* pValidate);
/* Replaces the never-encrypt file's patterns (261 bytes each). */
VKR_API VKRBOOL VKRNeverEncryptSet(const char* pPatterns, uint16_t iCount, tdVKRVALIDATE* pValidate);
/* The built-in patterns that always apply, 261 bytes each. */
VKR_API VKRBOOL VKRNeverEncryptBuiltIn(char* pBuffer, uint32_t ulSize, uint16_t* pCount, tdVKRVALIDATE* pValidate);


#pragma pack(pop)

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ===== Secure files ==================================================== */

#ifdef __cplusplus
extern "C" {
#define VKR_SF_CHECK(c, m) static_assert(c, m)
#else
#define VKR_SF_CHECK(c, m) _Static_assert(c, m)
#endif
#pragma pack(push, 1)

/* The caller's progress record. Bytes 0-5 and 14-17 are the caller's; the
 * secure-file operations write the total and the bytes done (saturated at
 * 0xFFFFFFFF for files past 4 GiB; CVKRSecureFile::BytesDone() has the
 * whole count). */
typedef struct tagCryptProgress {
  uint8_t abCaller[6];   /* 0 */
  uint32_t ulTotal;      /* 6 */
  uint32_t ulDone;       /* 10 */
  uint8_t abCaller2[4];  /* 14 */
} tagCryptProgress;

/* The caller's progress procedure; returning VKRSF_STOP asks to stop. */
typedef uint16_t (*VKRPROGRESSPROC)(tagCryptProgress* pProgress);
enum { VKRSF_STOP = 2 };

/* Results of the secure-file operations (the object's status; also put in
 * iReturn of the caller's status record). */
enum {
  VKRSF_OK = 1,
  VKRSF_FAILED = 2,          /* label, key, file or cipher error; cancelled */
  VKRSF_NOFILE = 4,          /* a device name, not a plain file, or missing */
  VKRSF_NOTMEMBER = 5,       /* the current user is not in the file's label */
  VKRSF_BADLABEL = 6,        /* the label cannot be read */
  VKRSF_EMPTY = 8,           /* an empty file is not encrypted */
  VKRSF_NOAUTO = 12,         /* automatic decryption refused by the label */
  VKRSF_SELFDECRYPTING = 13, /* a self-decrypting file: left as it was */
  VKRSF_PREPARE = 1201,      /* the new file or its label could not be made */
  VKRSF_RENAME = 1202        /* the file could not be moved to its backup */
};

/* Operations (the object's operation field). */
enum {
  VKRSF_OP_PREPARED = 1400,
  VKRSF_OP_RULE = 1401,
  VKRSF_OP_INSPECT = 1402,
  VKRSF_OP_LABEL = 1403
};

VKR_SF_CHECK(sizeof(tagCryptProgress) == 18, "tagCryptProgress size");
VKR_SF_CHECK(offsetof(tagCryptProgress, ulTotal) == 6, "tagCryptProgress.ulTotal");
VKR_SF_CHECK(offsetof(tagCryptProgress, ulDone) == 10, "tagCryptProgress.ulDone");
#undef VKR_SF_CHECK

/* Brings a folder back to a whole state after an encryption or decryption
 * that was cut off (a killed process, a power cut): a file whose operation
 * had not finished gets its original back from the backup beside it and the
 * partial file is wiped; a finished one keeps its result and the left-over
 * backup is wiped. Operations still running in another process are left
 * alone. pulRestored and pulFinished (either may be NULL) receive the counts.
 * Fails (FileSys with the system's error) when the folder cannot be read or
 * a step could not be done; what could be done is done. */
VKR_API VKRBOOL VKRRecoverFolder(const char* pszFolder, uint32_t* pulRestored, uint32_t* pulFinished,
                                 tdVKRVALIDATE* pValidate);

#pragma pack(pop)
#ifdef __cplusplus
} /* extern "C" */

#pragma pack(push, 1)
/* Encrypts and decrypts files in place under a label. Callers allocate the
 * object (sizeof(CVKRSecureFile): 1095 bytes with 32-bit pointers) and run
 * the constructor and destructor. Every operation returns 1 for result
 * VKRSF_OK and 0 otherwise (ModifyLabel and AccessOK: see below), keeps the
 * result in the status field and puts it in iReturn of the caller's record
 * (iReason and iDetail are left alone; LastCause() says what went wrong).
 *
 * File names of any length the system allows are handled: the three
 * 261-character name buffers of the original layout are kept only as a
 * reserved area (zero) so that every later field stays at its offset; the
 * names live in the state block behind m_pSaved, which the constructor
 * allocates. A constructor that could not allocate it leaves the object
 * usable only for failures: each operation then reports VKRSF_FAILED with
 * LastCause() Memory (5).
 *
 * Nothing is lost when the process dies half-way: each operation keeps a
 * small journal "~ENC%04x.JNL"/"~DEC%04x.JNL" beside its backup until it is
 * over, and VKRRecoverFolder finishes or undoes it. */
class VKR_API CVKRSecureFile {
 public:
  CVKRSecureFile();
  ~CVKRSecureFile();
  CVKRSecureFile(const CVKRSecureFile&) = delete;
  CVKRSecureFile& operator=(const CVKRSecureFile&) = delete;

  /* With the caller's label (which the caller keeps). */
  uint32_t Encrypt(const char* pszPath, tdVKRFILE* pLabel, VKRPROGRESSPROC pfnProgress,
                   tagCryptProgress* pProgress, tdVKRVALIDATE* pValidate);
  /* With the rule of the file's folder: 0 without touching the record when
   * the folder has none. The second path, when given, is wiped afterwards. */
  uint32_t Encrypt(const char* pszPath, tdVKRVALIDATE* pValidate);
  uint32_t Encrypt(const char* pszPath, const char* pszSecondPath, tdVKRVALIDATE* pValidate);
  uint32_t AutoEncrypt(const char* pszPath, tdVKRVALIDATE* pValidate);
  uint32_t AutoEncrypt(const char* pszPath, const char* pszSecondPath, tdVKRVALIDATE* pValidate);
  uint32_t Decrypt(const char* pszPath, VKRPROGRESSPROC pfnProgress, tagCryptProgress* pProgress,
                   tdVKRVALIDATE* pValidate);
  /* pszOutName (261 bytes, may be NULL) receives the work name on success
   * when it fits, else an empty string. */
  uint32_t Decrypt(const char* pszPath, char* pszOutName, tdVKRVALIDATE* pValidate);
  uint32_t AutoDecrypt(const char* pszPath, char* pszOutName, tdVKRVALIDATE* pValidate);
  /* 1 when both halves succeeded, 0 on failure, 2 when no label handle
   * could be made. */
  uint32_t ModifyLabel(const char* pszPath, tdVKRFILE* pLabel, VKRPROGRESSPROC pfnProgress,
                       tagCryptProgress* pProgress, tdVKRVALIDATE* pValidate);
  uint32_t ModifyLabel(const char* pszPath, tdVKRVALIDATE* pValidate);
  /* Writes the label over the file's own; refused (BadArea) when it does
   * not fit before the file's contents. The result of VKRLabelWrite. */
  uint32_t ReplaceLabel(const char* pszPath, tdVKRFILE* pLabel, tdVKRVALIDATE* pValidate);
  uint32_t IsFileSecure(const char* pszPath, tdVKRVALIDATE* pValidate);
  /* 0 when the current user may not open the file, 2 when no label handle
   * could be made, else 1. */
  uint32_t AccessOK(const char* pszPath, tdVKRVALIDATE* pValidate);
  uint32_t FileIsDevice(const char* pszName);

  /* Streaming decryption for the driver's relay; one stream per process.
   * pLabel holds a file's whole label (header, signature, ACL block); the
   * lengths come from its header, and a label longer than 73854 bytes is
   * refused unread. Results: 1 success, 2 failure, 5 not a member (audited),
   * 6 no readable label, 12 automatic decryption refused. Update and Final
   * never write more than ulCapacity bytes: what does not fit is kept and
   * delivered first by the next call (a call with no input only delivers);
   * *pulProduced says how much was written. */
  uint16_t VKRSAFEValidateLabel(void* pLabel, const char* pszPath);
  uint16_t VKRSAFEDecryptInit(void* pLabel, const void* pInput, uint32_t ulInput, void* pOutput,
                              uint32_t ulCapacity, const char* pszPath);
  uint16_t VKRSAFEDecryptUpdate(const void* pInput, uint32_t ulInput, void* pOutput, uint32_t ulCapacity,
                                uint32_t* pulProduced);
  uint16_t VKRSAFEDecryptFinal(const void* pInput, uint32_t ulInput, void* pOutput, uint32_t ulCapacity,
                               uint32_t* pulProduced);

  /* What made the last operation fail, as a status record of the library's
   * codes (iReturn 0 when nothing did). Returns 1 when there was a cause. */
  uint32_t LastCause(tdVKRVALIDATE* pCause) const;
  /* The bytes of the last operation, without the record's 32-bit limit. */
  uint64_t BytesDone() const;
  uint64_t TotalBytes() const;

 private:
  int32_t m_hInput;               /* 0 */
  int32_t m_hOutput;              /* 4 */
  char m_abNameArea[3 * 261];     /* 8: reserved, zero (see above) */
  uint16_t m_iStatus;             /* 791 */
  uint32_t m_ulAttributes;        /* 793 */
  uint32_t m_ulFileSize;          /* 797: saturated at 0xFFFFFFFF */
  uint32_t m_ulBytesDone;         /* 801: saturated at 0xFFFFFFFF */
  VKRPROGRESSPROC m_pfnProgress;  /* 805 */
  tagCryptProgress* m_pProgress;  /* 805 + p */
  tdVKRFILE m_tLabel;             /* 805 + 2p */
  uint16_t m_iOperation;          /* 1065 + 3p */
  uint32_t m_bAutomatic;          /* 1067 + 3p */
  void* m_pSaved;                 /* 1071 + 3p: the state block */
  uint8_t m_abReserved[8];        /* 1071 + 4p */

  friend struct CVKRSecureFileLayout;
  friend class CVKRSecureFileOps;
};
#pragma pack(pop)

/* The object's layout: 1095 bytes with 32-bit pointers. */
struct CVKRSecureFileLayout {
  static constexpr size_t p = sizeof(void*);
  static_assert(offsetof(CVKRSecureFile, m_iStatus) == 791, "CVKRSecureFile.m_iStatus");
  static_assert(offsetof(CVKRSecureFile, m_ulBytesDone) == 801, "CVKRSecureFile.m_ulBytesDone");
  static_assert(offsetof(CVKRSecureFile, m_tLabel) == 805 + 2 * p, "CVKRSecureFile.m_tLabel");
  static_assert(offsetof(CVKRSecureFile, m_iOperation) == 1065 + 3 * p, "CVKRSecureFile.m_iOperation");
  static_assert(offsetof(CVKRSecureFile, m_pSaved) == 1071 + 3 * p, "CVKRSecureFile.m_pSaved");
  static_assert(sizeof(CVKRSecureFile) == 1079 + 4 * p, "CVKRSecureFile size");
};
#endif

/* ===== Secure files in batches ========================================= */

#ifdef __cplusplus
/* Many files encrypted or decrypted in place through CVKRSecureFile objects,
 * with the waits for the disk shared by a batch instead of made for each
 * file. Every file takes the same steps as on its own, with its journal,
 * and the steps keep their order across the batch: each file is written
 * whole; then the results and their folder entries are committed to the
 * disk (one commit per file system); then every journal is marked done and
 * that is committed; then every plaintext backup is overwritten and that is
 * committed; then the backups and journals go. A process killed at any
 * moment leaves what VKRRecoverFolder finishes or undoes, file by file.
 *
 * Encrypt and Decrypt take the arguments and give the results of the
 * CVKRSecureFile calls of the same names. 0: the file failed at once and is
 * left as it was. 1: the file is written and waits for a commit, which puts
 * its final result in its object (LastCause) and in the pValidate given
 * with it; a file that fails there is undone on its own. Each file has an
 * object of its own, and the objects and records given must live until
 * their commit has finished.
 *
 * Commit when IsFull says so (64 files or 32 MiB). Commit hands the waiting
 * files to a thread of the batch, which commits them while the caller
 * prepares the next ones; it returns once the commit before it (if any)
 * has finished, and answers how many of that commit's files failed: their
 * results are final. Settle waits for the commit under way and answers the
 * same for it. The destructor commits what still waits and settles. */
class VKR_API CVKRSecureFileBatch {
 public:
  CVKRSecureFileBatch();
  ~CVKRSecureFileBatch();
  CVKRSecureFileBatch(const CVKRSecureFileBatch&) = delete;
  CVKRSecureFileBatch& operator=(const CVKRSecureFileBatch&) = delete;

  uint32_t Encrypt(CVKRSecureFile* pFile, const char* pszPath, tdVKRFILE* pLabel, VKRPROGRESSPROC pfnProgress,
                   tagCryptProgress* pProgress, tdVKRVALIDATE* pValidate);
  uint32_t Decrypt(CVKRSecureFile* pFile, const char* pszPath, VKRPROGRESSPROC pfnProgress,
                   tagCryptProgress* pProgress, tdVKRVALIDATE* pValidate);
  uint32_t Waiting() const;
  uint32_t IsFull() const;
  uint32_t Commit();
  uint32_t Settle();

 private:
  void* m_pState;
};
#endif

/* ===== Wardfold folder list ============================================ */

#ifdef __cplusplus
/* The workstation's list of Wardfold folders, "SECURDIR.LST" in the product
 * directory. Callers allocate the 24-byte object. Each method returns 1 or 0
 * and puts one of the VKR_DIRLIST_ values in pValidate->iReturn. Paths are
 * full folder paths and compare exactly; an empty path names no folder. A
 * list whose digest does not match is refused (VKR_DIRLIST_DIGEST) and
 * never rewritten. */
enum {
  VKR_DIRLIST_OK = 0,
  VKR_DIRLIST_END = 101,         /* end of list */
  VKR_DIRLIST_NOTFOUND = 102,    /* no walk (GetNext); folder not listed (Remove) */
  VKR_DIRLIST_UNREADABLE = 103,  /* missing, cannot be opened, or ends early */
  VKR_DIRLIST_NOTWRITTEN = 104,  /* could not be rewritten */
  VKR_DIRLIST_BUSY = 105,        /* a walk is in progress on this object */
  VKR_DIRLIST_DIGEST = 106,      /* the digest does not match */
  VKR_DIRLIST_DECLINED = 107     /* missing, and the user declined to create it */
};
/* Entry states. */
enum { VKR_DIR_IN_SYNC = 0, VKR_DIR_METHOD_CHANGED = 1, VKR_DIR_LABEL_CHANGED = 2 };

class VKR_API CVKRSecureDirectoryList {
 public:
  CVKRSecureDirectoryList();
  ~CVKRSecureDirectoryList();
  CVKRSecureDirectoryList(const CVKRSecureDirectoryList&) = delete;
  CVKRSecureDirectoryList& operator=(const CVKRSecureDirectoryList&) = delete;

  /* The path buffers hold 261 bytes. */
  VKRBOOL GetFirst(char* pszLongPath, char* pszShortPath, uint16_t* pState, tdVKRVALIDATE* pValidate);
  VKRBOOL GetFirst(char* pszLongPath, char* pszShortPath, tdVKRVALIDATE* pValidate);
  VKRBOOL GetNext(char* pszLongPath, char* pszShortPath, uint16_t* pState, tdVKRVALIDATE* pValidate);
  VKRBOOL GetNext(char* pszLongPath, char* pszShortPath, tdVKRVALIDATE* pValidate);
  VKRBOOL Add(const char* pszPath, tdVKRVALIDATE* pValidate, int bNotify);
  VKRBOOL Remove(const char* pszPath, tdVKRVALIDATE* pValidate);
  VKRBOOL Rename(const char* pszOldPath, const char* pszNewPath, tdVKRVALIDATE* pValidate);
  VKRBOOL IsValid(tdVKRVALIDATE* pValidate);
  VKRBOOL IsSecure(const char* pszPath, tdVKRVALIDATE* pValidate);
  VKRBOOL EncryptTypeChanged(const char* pszPath, tdVKRVALIDATE* pValidate);
  VKRBOOL LabelChanged(const char* pszPath, tdVKRVALIDATE* pValidate);
  VKRBOOL DirInSync(const char* pszPath, tdVKRVALIDATE* pValidate);
  VKRBOOL CreateSecureDirFile();

 private:
  VKRBOOL SetState(const char* pszPath, uint16_t iState, tdVKRVALIDATE* pValidate);

  int32_t m_hFile;        /* the list file during a walk, else -1 */
  uint32_t m_ulReserved;  /* 0 */
  uint8_t m_abDigest[16];
};
static_assert(sizeof(CVKRSecureDirectoryList) == 24, "CVKRSecureDirectoryList size");
#endif

#endif /* VKR_VKR_H */

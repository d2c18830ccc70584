/* Compiled with -m32 (and natively): the public records keep the sizes and
 * offsets callers of the 32-bit library rely on. */
#include <stddef.h>

#include "vkr/vkr.h"

#define SIZE_IS(T, n) _Static_assert(sizeof(T) == (n), #T " size")
#define AT(T, f, n) _Static_assert(offsetof(T, f) == (n), #T "." #f " offset")

/* ===== Session ========================================================= */
SIZE_IS(tdVKRVALIDATE, 28);
AT(tdVKRVALIDATE, iReturn, 0);
AT(tdVKRVALIDATE, iReason, 2);
AT(tdVKRVALIDATE, iDetail, 4);
AT(tdVKRVALIDATE, iMode, 22);
AT(tdVKRVALIDATE, iLoggedOn, 24);

/* ===== Users =========================================================== */


/* ===== Cipher methods, ciphers, digests ================================ */
SIZE_IS(tdVKRMETHODINFO, 64);
AT(tdVKRMETHODINFO, iBlock, 50);
AT(tdVKRMETHODINFO, iStream, 52);
AT(tdVKRMETHODINFO, iAvailable, 54);
AT(tdVKRMETHODINFO, iFlag4, 56);
AT(tdVKRMETHODINFO, iKnown, 58);
AT(tdVKRMETHODINFO, ulMethod, 60);
#if UINTPTR_MAX == 0xffffffffu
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


/* ===== Driver requests ================================================= */


int orv_abi32_check_compiled;

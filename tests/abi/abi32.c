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


/* ===== Public keys and signatures ====================================== */


/* ===== Random numbers, identifiers, text encoding ====================== */


/* ===== Storage and configuration ======================================= */


/* ===== Driver requests ================================================= */


int orv_abi32_check_compiled;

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

VKR_API VKRBOOL VKRInit(tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRTerm(tdVKRVALIDATE* pValidate);
/* pInstall points to the 55953-byte installation record. */
VKR_API VKRBOOL VKRCreateNewKernel(void* pInstall, tdVKRVALIDATE* pValidate);

/* ===== Users =========================================================== */


/* ===== Cipher methods, ciphers, digests ================================ */


/* ===== Public keys and signatures ====================================== */


/* ===== Random numbers, identifiers, text encoding ====================== */


/* ===== Storage and configuration ======================================= */


/* ===== Driver requests ================================================= */


#pragma pack(pop)

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VKR_VKR_H */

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
VKR_API VKRBOOL VKREncode(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);
VKR_API VKRBOOL VKRDecode(tdVKRCRYPT* pCrypt, tdVKRVALIDATE* pValidate);


/* ===== Storage and configuration ======================================= */


/* ===== Driver requests ================================================= */


#pragma pack(pop)

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VKR_VKR_H */

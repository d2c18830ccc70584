/*
 * Orvessa ZIP extraction library (liborvunz32.so).
 *
 * Extracts every file of a ZIP archive into a folder. Methods: stored,
 * shrunk, reduced (factors 1-4), imploded and deflated; traditional
 * password protection. The caller gets one numeric code per run.
 */
#ifndef ORVUNZ32_H
#define ORVUNZ32_H

#include <stdint.h>

#if defined(__GNUC__)
#define ORVUNZ32_API __attribute__((visibility("default")))
#else
#define ORVUNZ32_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of ZIP_Decompress. */
#define ZIP_OK 0
#define ZIP_NOT_ZIP 1          /* unknown signature while scanning */
#define ZIP_NO_MEMORY 2
#define ZIP_DATA_ERROR 6       /* damaged data or CRC-32 mismatch (warning) */
#define ZIP_OPEN_ERROR 7       /* a file cannot be opened or created */
#define ZIP_OTHER_ERROR 9      /* a file cannot be deleted, anything else */
#define ZIP_FOLDER_ERROR 11    /* a folder cannot be created */
#define ZIP_SHORT_READ 12
#define ZIP_SHORT_WRITE 13
#define ZIP_SEEK_ERROR 14
#define ZIP_BAD_PASSWORD 18    /* warning */
#define ZIP_SKIPPED 19         /* hidden, volume label, unsupported method,
                                  output not creatable or unsafe (warning) */

/* Option bits. */
#define ZIP_OPT_PATHS 0x1      /* recreate the stored folders below the destination */

/*
 * Extracts every entry of the archive into the destination folder ('/' is
 * the separator). reserved is kept and not used; password may be NULL.
 * Returns 0, a fatal code at once, or else the last warning met.
 */
ORVUNZ32_API int ZIP_Decompress(const char* archive, const char* destination,
                                uintptr_t reserved, const char* password,
                                uint32_t options);

/* 0x410. */
ORVUNZ32_API uint32_t ZipGetVersion(void);

/* Nothing to register: returns 0 (false). */
ORVUNZ32_API int32_t ZipRegister(void);

/* Nothing to unregister. */
ORVUNZ32_API void ZipUnRegister(void);

#ifdef __cplusplus
}
#endif

#endif /* ORVUNZ32_H */

/* liborvconv.so: the converter of version-1.6 databases. Besides the class
   object (created by class identifier, see the core's converter interface)
   it exports what the command line needs to register the class and to
   convert a whole set with progress. */
#ifndef ORVCONV_H
#define ORVCONV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the converter class for this module's path in the settings
   store of the root in use (ORVESSA_ROOT); 0 on success. */
int32_t DllRegisterServer(void);
int32_t DllUnregisterServer(void);
/* 0 when no object of the module is alive or locked, else 1. */
int32_t DllCanUnloadNow(void);

/* Called after every slot of the set. */
typedef void (*OrvConvProgress)(void* context, uint32_t done, uint32_t total);

typedef struct {
  uint32_t converted;  /* records written */
  uint32_t upgraded;   /* of them, records that were of version 1.6 */
  uint32_t dropped;    /* records left out: deleted ones and refused ones */
  int32_t failed_file; /* 0..4 in the order user, mini, configuration, delete list, history; -1 none */
} OrvConvSetReport;

/* Converts the five databases all or none, keeping the ".V16" backups. The
   folders end in '/'. With needs_old, a set without a single record of
   version 1.6 is refused and left alone. Returns the converter's result code. */
int32_t OrvConvConvertSet(const char* mini_folder, const char* database_folder, int needs_old,
                          OrvConvProgress progress, void* context, OrvConvSetReport* report);

/* The mini-user and database folders the core library uses in the root in
   use, each ending in '/'. 0 when a buffer is too small. */
int OrvConvDatabaseFolders(char* mini_folder, size_t mini_size, char* database_folder, size_t database_size);

/* The name of a file of the set by its index (0..4), else NULL. */
const char* OrvConvSetFileName(int index);

#ifdef __cplusplus
}
#endif

#endif

/* The console-database library (libqdadb32.so): the central console that
 * workstations report their primary user to and look users up in.
 *
 * The core loads the library by name from the product directory for one
 * call and finds the two workstation calls by name. The console database
 * is named by a text: a path means an embedded SQLite database file; a
 * "postgresql://" or "postgres://" URI means a PostgreSQL server. Both hold
 * one schema, created on first use and versioned.
 *
 * A second, small set of calls (QDADB_Admin...) serves the console side
 * (`orvessa console ...`), which loads the library by name the same way. */
#ifndef ORVESSA_QDADB_H
#define ORVESSA_QDADB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QDADB_API __attribute__((visibility("default")))

/* An export record: one user-database slot (slot header, record body of
 * class 3001, signer block, signature) in a buffer of this many bytes. The
 * lookup writes exactly this many bytes into the caller's buffer. */
#define QDADB_RECORD_SIZE 8192u
/* Where the record's fields sit, counted from the start of the buffer. */
#define QDADB_RECORD_CLASS_OFFSET 12u  /* u16, 3001 for a user record */
#define QDADB_RECORD_NAME_OFFSET 28u   /* user name, NUL-padded */
#define QDADB_NAME_SIZE 100u           /* a name has at most 100 bytes */
#define QDADB_USER_RECORD_CLASS 3001u

/* Answers of QDADB_VKRReadUserRecord. 0, 65 and 71 are the console's
 * answers for a user it holds; every other value is a failure. The admin
 * calls return QDADB_OK or one of the failures. */
#define QDADB_OK 0u
#define QDADB_ANSWER_FOUND 0u        /* take the console's record (import) */
#define QDADB_ANSWER_REFUSED 65u     /* the console refuses this user here */
#define QDADB_ANSWER_RESET 71u       /* take the record, administrator-reset */
#define QDADB_NOT_FOUND 1u           /* the console does not hold the user */
#define QDADB_DB_ERROR 2u            /* the database cannot be opened or used */
#define QDADB_NEWER_SCHEMA 3u        /* the database was made by a newer library */
#define QDADB_BAD_ARGUMENT 4u        /* null pointer, empty or overlong name or path, bad record */

/* Looks `user_name` (a text of at most 100 bytes, read up to its first NUL
 * and never past 100 bytes; case does not matter) up in the console. On
 * 0, 65 or 71 the user's stored export record is written into `record`
 * (QDADB_RECORD_SIZE bytes; zeros when the console holds the answer
 * without a record); on any other answer `record` is left as it was.
 * `one` is always 1. */
QDADB_API uint16_t QDADB_VKRReadUserRecord(const char* console_db, int32_t one, const char* user_name,
                                           uint8_t* record);

/* The workstation reports its primary user: stores the export record
 * (QDADB_RECORD_SIZE bytes) with the workstation's identity (host name and
 * product root) and the time. Non-zero on success, 0 on failure. */
QDADB_API uint16_t QDADB_WSInstallWriteUserRecord(const char* console_db, const uint8_t* export_record);

/* ---- The console side ---------------------------------------------------- */

/* Creates the schema when it is missing (every call does this too). */
QDADB_API uint16_t QDADB_AdminInit(const char* console_db);

/* Adds a user to the console, or replaces the one of that name. With a
 * record (record_size bytes, at most QDADB_RECORD_SIZE, shorter ones are
 * padded with zeros), the name is the record's; without one (record null,
 * only with answer 65) the name is `name`. `answer` is 0, 65 or 71. */
QDADB_API uint16_t QDADB_AdminAddUser(const char* console_db, const uint8_t* record, size_t record_size,
                                      const char* name, uint16_t answer);

/* Removes a user; QDADB_NOT_FOUND when the console does not hold it. */
QDADB_API uint16_t QDADB_AdminRemoveUser(const char* console_db, const char* name);

typedef struct QDADB_UserRow {
  const char* name;      /* as added, NUL-terminated */
  uint16_t answer;       /* 0, 65 or 71 */
  uint32_t record_size;  /* bytes of the stored record; 0 when none */
  int64_t added;         /* seconds since 1970 */
} QDADB_UserRow;

typedef struct QDADB_WorkstationRow {
  const char* host;          /* host name of the workstation */
  const char* root;          /* its product root */
  const char* primary_user;  /* the primary user last reported */
  int64_t first_reported;    /* seconds since 1970 */
  int64_t last_reported;
  int64_t reports;           /* how many reports it made */
} QDADB_WorkstationRow;

/* Calls `row` once per user, in name order, then returns QDADB_OK. */
QDADB_API uint16_t QDADB_AdminListUsers(const char* console_db,
                                        void (*row)(const QDADB_UserRow* user, void* context), void* context);

/* Calls `row` once per workstation, in host and root order. */
QDADB_API uint16_t QDADB_AdminListWorkstations(const char* console_db,
                                               void (*row)(const QDADB_WorkstationRow* ws, void* context),
                                               void* context);

/* The words of the last failure of a call on this thread (the database's
 * own message where it gave one); empty after a success. */
QDADB_API const char* QDADB_LastError(void);

#ifdef __cplusplus
}
#endif

#endif

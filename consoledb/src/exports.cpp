// The library's C entry points. Each opens the console for the one call and
// turns every failure into an answer code; nothing is thrown past here.
#include <pthread.h>

#include <cstring>
#include <new>
#include <string>

#include "export_record.h"
#include "qdadb.h"
#include "store.h"
#include "workstation.h"

namespace qdadb {
namespace {

// A longer console text is refused, not cut: a cut path is another file.
constexpr size_t kMaxConsoleText = 4096;

// The calling thread's last error text. It sits under a thread key, not in a
// thread_local: this library is loaded with dlopen, and a dlopened library's
// thread_local lives in dynamic TLS, which leak checkers may misread.
class LastError {
 public:
  LastError() noexcept { ok_ = pthread_key_create(&key_, [](void* s) { delete static_cast<std::string*>(s); }) == 0; }
  // Unloading the library ends the key; the caller's text goes with it.
  ~LastError() {
    if (!ok_) return;
    delete Mine(false);
    pthread_key_delete(key_);
  }
  LastError(const LastError&) = delete;
  LastError& operator=(const LastError&) = delete;

  void Set(const char* text) noexcept {
    std::string* s = Mine(true);
    if (!s) return;
    try {
      s->assign(text);
    } catch (...) {
      s->assign("out of memory");  // short enough to need no allocation
    }
  }
  const char* Text() noexcept {
    const std::string* s = Mine(false);
    return s ? s->c_str() : "";
  }

 private:
  std::string* Mine(bool make) noexcept {
    if (!ok_) return nullptr;
    auto* s = static_cast<std::string*>(pthread_getspecific(key_));
    if (s || !make) return s;
    s = new (std::nothrow) std::string;
    if (s && pthread_setspecific(key_, s) != 0) {
      delete s;
      s = nullptr;
    }
    return s;
  }

  pthread_key_t key_{};
  bool ok_ = false;
};

LastError g_last_error;

std::string_view ConsoleText(const char* console_db) {
  if (!console_db) throw Error(QDADB_BAD_ARGUMENT, "no console database is named");
  const size_t n = ::strnlen(console_db, kMaxConsoleText + 1);
  if (n > kMaxConsoleText) throw Error(QDADB_BAD_ARGUMENT, "the console database's name is too long");
  // An empty name would open a throw-away database, not a console.
  if (n == 0) throw Error(QDADB_BAD_ARGUMENT, "no console database is named");
  return {console_db, n};
}

// A caller's name text: at most 100 bytes; `cut` takes the first 100 of a
// longer text (the workstation's fixed name field), otherwise it is refused.
// A fixed field is never read past its 100 bytes.
std::string NameText(const char* name, bool cut) {
  if (!name) throw Error(QDADB_BAD_ARGUMENT, "no user name");
  const size_t n = ::strnlen(name, cut ? QDADB_NAME_SIZE : QDADB_NAME_SIZE + 1);
  if (n == 0) throw Error(QDADB_BAD_ARGUMENT, "the user name is empty");
  if (n > QDADB_NAME_SIZE) throw Error(QDADB_BAD_ARGUMENT, "a user name has at most 100 bytes");
  return std::string(name, n);
}

template <class Body>
uint16_t Answer(Body&& body) {
  try {
    const uint16_t code = body();
    g_last_error.Set("");
    return code;
  } catch (const Error& e) {
    g_last_error.Set(e.what());
    return e.code();
  } catch (const std::bad_alloc&) {
    g_last_error.Set("out of memory");
  } catch (const std::exception& e) {
    g_last_error.Set(e.what());
  } catch (...) {
    g_last_error.Set("unexpected failure");
  }
  return QDADB_DB_ERROR;
}

}  // namespace
}  // namespace qdadb

using namespace qdadb;

extern "C" {

QDADB_API uint16_t QDADB_VKRReadUserRecord(const char* console_db, int32_t one, const char* user_name,
                                           uint8_t* record) {
  return Answer([&]() -> uint16_t {
    std::string_view db = ConsoleText(console_db);
    if (one != 1) throw Error(QDADB_BAD_ARGUMENT, "the second argument is always 1");
    if (!record) throw Error(QDADB_BAD_ARGUMENT, "no record buffer");
    const std::string key = NameKey(NameText(user_name, true));
    auto user = Store::Open(db)->FindUser(key);
    if (!user) throw Error(QDADB_NOT_FOUND, "the console does not hold this user");
    if (user->record.size() > QDADB_RECORD_SIZE)
      throw Error(QDADB_DB_ERROR, "the console's record of this user is longer than 8192 bytes");
    std::memset(record, 0, QDADB_RECORD_SIZE);
    if (!user->record.empty()) std::memcpy(record, user->record.data(), user->record.size());
    return user->answer;
  });
}

QDADB_API uint16_t QDADB_WSInstallWriteUserRecord(const char* console_db, const uint8_t* export_record) {
  const uint16_t code = Answer([&]() -> uint16_t {
    std::string_view db = ConsoleText(console_db);
    Report r;
    r.primary_name = RecordUserName(export_record, QDADB_RECORD_SIZE);
    r.record.assign(export_record, export_record + QDADB_RECORD_SIZE);
    WorkstationIdentity ws = ThisWorkstation();
    r.host = std::move(ws.host);
    r.root = std::move(ws.root);
    r.time = NowSeconds();
    Store::Open(db)->ReportWorkstation(r);
    return QDADB_OK;
  });
  return code == QDADB_OK ? 1 : 0;
}

QDADB_API uint16_t QDADB_AdminInit(const char* console_db) {
  return Answer([&]() -> uint16_t {
    Store::Open(ConsoleText(console_db));
    return QDADB_OK;
  });
}

QDADB_API uint16_t QDADB_AdminAddUser(const char* console_db, const uint8_t* record, size_t record_size,
                                      const char* name, uint16_t answer) {
  return Answer([&]() -> uint16_t {
    std::string_view db = ConsoleText(console_db);
    if (answer != QDADB_ANSWER_FOUND && answer != QDADB_ANSWER_REFUSED && answer != QDADB_ANSWER_RESET)
      throw Error(QDADB_BAD_ARGUMENT, "the answer is 0, 65 or 71");
    UserEntry u;
    if (record) {
      u.name = RecordUserName(record, record_size);
      if (name && NameKey(NameText(name, false)) != NameKey(u.name))
        throw Error(QDADB_BAD_ARGUMENT, "the name given is not the record's");
      u.record.assign(QDADB_RECORD_SIZE, 0);
      std::memcpy(u.record.data(), record, record_size);
    } else {
      // Only a refusal needs no record: the other answers hand one out.
      if (answer != QDADB_ANSWER_REFUSED) throw Error(QDADB_BAD_ARGUMENT, "answers 0 and 71 need an export record");
      u.name = NameText(name, false);
    }
    u.key = NameKey(u.name);
    u.answer = answer;
    u.added = NowSeconds();
    Store::Open(db)->PutUser(u);
    return QDADB_OK;
  });
}

QDADB_API uint16_t QDADB_AdminRemoveUser(const char* console_db, const char* name) {
  return Answer([&]() -> uint16_t {
    std::string_view db = ConsoleText(console_db);
    const std::string key = NameKey(NameText(name, false));
    if (!Store::Open(db)->RemoveUser(key)) throw Error(QDADB_NOT_FOUND, "the console does not hold this user");
    return QDADB_OK;
  });
}

QDADB_API uint16_t QDADB_AdminListUsers(const char* console_db,
                                        void (*row)(const QDADB_UserRow* user, void* context), void* context) {
  return Answer([&]() -> uint16_t {
    std::string_view db = ConsoleText(console_db);
    if (!row) throw Error(QDADB_BAD_ARGUMENT, "no row procedure");
    Store::Open(db)->ListUsers([&](const UserEntry& e) {
      const QDADB_UserRow r{e.name.c_str(), e.answer, static_cast<uint32_t>(e.record.size()), e.added};
      row(&r, context);
    });
    return QDADB_OK;
  });
}

QDADB_API uint16_t QDADB_AdminListWorkstations(const char* console_db,
                                               void (*row)(const QDADB_WorkstationRow* ws, void* context),
                                               void* context) {
  return Answer([&]() -> uint16_t {
    std::string_view db = ConsoleText(console_db);
    if (!row) throw Error(QDADB_BAD_ARGUMENT, "no row procedure");
    Store::Open(db)->ListWorkstations([&](const WorkstationEntry& e) {
      const QDADB_WorkstationRow r{e.host.c_str(), e.root.c_str(), e.primary_name.c_str(),
                                   e.first_reported, e.last_reported, e.reports};
      row(&r, context);
    });
    return QDADB_OK;
  });
}

QDADB_API const char* QDADB_LastError(void) { return g_last_error.Text(); }

}  // extern "C"

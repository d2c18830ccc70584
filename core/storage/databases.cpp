/*
 * Creates database objects by kind and hands out the session's open instance of each class,
 * raising NotOpen when the host has none or it is closed; RewriteAllDatabases rewrites all five in
 * turn.
 */
#include "core/storage/databases.h"

#include "core/base/exception.h"

namespace vkr {

std::unique_ptr<CVKRDB> MakeDatabase(DatabaseKind kind) {
  switch (kind) {
    case DatabaseKind::kUser: return std::make_unique<CVKRDBUser>();
    case DatabaseKind::kMini: return std::make_unique<CVKRDBMini>();
    case DatabaseKind::kConfig: return std::make_unique<CVKRDBConfig>();
    case DatabaseKind::kHistory: return std::make_unique<CVKRDBHistory>();
    case DatabaseKind::kDeleteList: return std::make_unique<CVKRDBDeleteList>();
  }
  // Reached only for a kind value outside the enumerators.
  Raise(VKR_NOTOPEN);
}

namespace {
template <class T>
T& SessionDatabaseOf(DatabaseKind kind) {
  // The dynamic_cast yields null when the host keeps an object of another class under this kind,
  // and that case also raises NotOpen.
  T* db = dynamic_cast<T*>(Host().Database(kind));
  if (!db || !db->IsOpen()) Raise(VKR_NOTOPEN);
  return *db;
}
}  // namespace

CVKRDBUser& UserDatabase() { return SessionDatabaseOf<CVKRDBUser>(DatabaseKind::kUser); }
CVKRDBMini& MiniDatabase() { return SessionDatabaseOf<CVKRDBMini>(DatabaseKind::kMini); }
CVKRDBConfig& ConfigDatabase() { return SessionDatabaseOf<CVKRDBConfig>(DatabaseKind::kConfig); }
CVKRDBHistory& HistoryDatabase() { return SessionDatabaseOf<CVKRDBHistory>(DatabaseKind::kHistory); }
CVKRDBDeleteList& DeleteListDatabase() { return SessionDatabaseOf<CVKRDBDeleteList>(DatabaseKind::kDeleteList); }

bool RewriteAllDatabases() {
  tdVKRVALIDATE v{};
  bool all = UserDatabase().RewriteFile(0, &v);
  // Each rewrite is called before `&& all`, so one failure does not skip the rest; the mini file
  // gets argument 1 and the others get 0.
  all = MiniDatabase().RewriteFile(1, &v) && all;
  all = HistoryDatabase().RewriteFile(0, &v) && all;
  all = ConfigDatabase().RewriteFile(0, &v) && all;
  all = DeleteListDatabase().RewriteFile(0, &v) && all;
  return all;
}

}  // namespace vkr

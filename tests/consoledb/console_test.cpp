// One suite over both back ends of the console library: the same calls, the
// same answers, whether the console is an SQLite file or a PostgreSQL server.
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include "console_fixture.h"
#include "platform/root.h"

namespace orvtest {
namespace {

// Counts this process's open descriptors by listing /proc/self/fd. It is used to compare the
// counts before and after a loop of calls, not to get an absolute number.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Every TEST_P runs once per Backend. db_ is an SQLite file path or a PostgreSQL URI, and both go
// to the library as the same string argument.
class ConsoleTest : public RootTest, public ::testing::WithParamInterface<Backend> {
 protected:
  // On SQLite, the database path lies in the test's own root and is not created here. On
  // PostgreSQL, each test gets a new database. The test is skipped only when the server programs
  // are missing; an installed server that failed to start fails the test with its log.
  void SetUp() override {
    RootTest::SetUp();
    ASSERT_TRUE(lib_.Load(QDADB32_SO)) << lib_.module.error();
    if (GetParam() == Backend::kSqlite) {
      db_ = (root() / "console.db").string();
    } else {
      std::string why;
      PgCluster* pg = PgCluster::Get(&why);
      bool installed = false;
      // Get starts a cluster only on its first call, so this second call only reads whether the
      // programs were found.
      PgCluster::Get(nullptr, &installed);
      if (!pg && !installed) GTEST_SKIP() << "PostgreSQL tests skipped: " << why;
      ASSERT_NE(pg, nullptr) << why;
      db_ = pg->NewDatabase();
      ASSERT_FALSE(db_.empty());
    }
  }

  // Fills the buffer with 0xEE first, so a test can tell whether the library wrote to it. The
  // second argument is 1 here; the bad-argument test shows that 2 is refused.
  uint16_t Read(const std::string& name, std::vector<uint8_t>& out) {
    out.assign(QDADB_RECORD_SIZE, 0xEE);
    return lib_.read(db_.c_str(), 1, name.c_str(), out.data());
  }
  std::string LastError() { return lib_.last_error(); }

  ConsoleLibrary lib_;
  std::string db_;
};

// Each record gets its own seed, 100 + i, so identical bytes read back prove the row really
// belongs to that name. Names are looked up in a different case from the one they were added in.
TEST_P(ConsoleTest, UsersReadBackByteForByteWithTheirAnswersInAnyCase) {
  struct Case {
    const char* name;
    const char* asked_as;
    uint16_t answer;
  };
  const Case cases[] = {
      {"ALICE", "alice", QDADB_ANSWER_FOUND},
      {"Bob", "BOB", QDADB_ANSWER_RESET},
      {"carol", "CaRoL", QDADB_ANSWER_REFUSED},
      // The product's own case table: Windows-1252 letters fold too.
      {"\xE9l\xE8ve", "\xC9L\xC8VE", QDADB_ANSWER_FOUND},
  };
  ASSERT_EQ(lib_.init(db_.c_str()), QDADB_OK) << LastError();
  std::vector<std::vector<uint8_t>> records;
  for (size_t i = 0; i < std::size(cases); ++i) {
    records.push_back(MakeRecord(cases[i].name, 100 + i));
    ASSERT_EQ(lib_.Add(db_, records.back(), cases[i].answer), QDADB_OK) << LastError();
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].asked_as);
    std::vector<uint8_t> out;
    EXPECT_EQ(Read(cases[i].asked_as, out), cases[i].answer) << LastError();
    EXPECT_EQ(out, records[i]);
  }
  std::vector<std::string> names;
  auto rows = lib_.Users(db_, &names);
  // The listing gives names as they were added, not as they were asked for.
  EXPECT_EQ(names, (std::vector<std::string>{"ALICE", "Bob", "carol", "\xE9l\xE8ve"}));
  // Every listed row reports the full record size.
  for (const auto& r : rows) EXPECT_EQ(r.record_size, QDADB_RECORD_SIZE);
}

TEST_P(ConsoleTest, AnUnknownUserIsNotFoundAndTheBufferIsLeftAlone) {
  ASSERT_EQ(lib_.Add(db_, MakeRecord("ALICE", 1), 0), QDADB_OK) << LastError();
  std::vector<uint8_t> out;
  // Near misses, one byte longer or shorter, are not prefix matches. A miss leaves the 0xEE fill
  // untouched.
  EXPECT_EQ(Read("ALICEX", out), QDADB_NOT_FOUND);
  EXPECT_EQ(out, std::vector<uint8_t>(QDADB_RECORD_SIZE, 0xEE));
  EXPECT_EQ(Read("ALIC", out), QDADB_NOT_FOUND);
  // A console used for the first time by a lookup: created, and empty.
  EXPECT_EQ(lib_.remove(db_.c_str(), "alice"), QDADB_OK);
  EXPECT_EQ(Read("ALICE", out), QDADB_NOT_FOUND);
  // A second remove of the same user reports NOT_FOUND rather than OK.
  EXPECT_EQ(lib_.remove(db_.c_str(), "alice"), QDADB_NOT_FOUND);
}

TEST_P(ConsoleTest, ARefusalNeedsNoRecordTheOtherAnswersDo) {
  // A refusal is stored with a null record and length 0. Reading it back fills the buffer with
  // zeros (not the 0xEE fill), so the library writes an empty record.
  EXPECT_EQ(lib_.add(db_.c_str(), nullptr, 0, "mallory", QDADB_ANSWER_REFUSED), QDADB_OK) << LastError();
  std::vector<uint8_t> out;
  EXPECT_EQ(Read("MALLORY", out), QDADB_ANSWER_REFUSED);
  EXPECT_EQ(out, std::vector<uint8_t>(QDADB_RECORD_SIZE, 0));
  EXPECT_EQ(lib_.add(db_.c_str(), nullptr, 0, "eve", QDADB_ANSWER_FOUND), QDADB_BAD_ARGUMENT);
  EXPECT_EQ(lib_.add(db_.c_str(), nullptr, 0, "eve", QDADB_ANSWER_RESET), QDADB_BAD_ARGUMENT);
  // These answer codes are refused even with a valid record; this suite stores only 0 and the
  // named answers.
  for (uint16_t answer : {1, 7, 34, 64, 66, 70, 72, 65535})
    EXPECT_EQ(lib_.Add(db_, MakeRecord("EVE", 2), answer), QDADB_BAD_ARGUMENT) << answer;
  // None of the refused adds left a row behind.
  EXPECT_EQ(Read("EVE", out), QDADB_NOT_FOUND);
}

// The first add spells the name "alice" and the second "ALICE". One row remains, listed under the
// second spelling, with the second record and answer.
TEST_P(ConsoleTest, AddingAUserAgainReplacesItsRecordAndAnswer) {
  ASSERT_EQ(lib_.Add(db_, MakeRecord("alice", 1), QDADB_ANSWER_FOUND), QDADB_OK);
  const auto second = MakeRecord("ALICE", 2);
  ASSERT_EQ(lib_.Add(db_, second, QDADB_ANSWER_RESET), QDADB_OK);
  std::vector<uint8_t> out;
  EXPECT_EQ(Read("Alice", out), QDADB_ANSWER_RESET);
  EXPECT_EQ(out, second);
  std::vector<std::string> names;
  lib_.Users(db_, &names);
  EXPECT_EQ(names, std::vector<std::string>{"ALICE"});
}

// The record is cut to 600 bytes before it is added. The read returns those 600 bytes followed by
// zeros up to QDADB_RECORD_SIZE, with answer 0.
TEST_P(ConsoleTest, AShortRecordIsKeptPaddedToTheFullSize) {
  auto record = MakeRecord("DAVE", 3);
  record.resize(600);
  ASSERT_EQ(lib_.Add(db_, record, 0), QDADB_OK) << LastError();
  std::vector<uint8_t> out;
  ASSERT_EQ(Read("dave", out), 0);
  record.resize(QDADB_RECORD_SIZE, 0);
  EXPECT_EQ(out, record);
}

// write returns 1 on success and 0 on failure. A report creates a workstation row keyed by this
// process's root; its primary user is the name inside the record, and after one report the first
// and last times are equal.
TEST_P(ConsoleTest, AWorkstationReportsItsPrimaryUser) {
  const auto first = MakeRecord("ALICE", 5);
  ASSERT_EQ(lib_.write(db_.c_str(), first.data()), 1) << LastError();
  auto ws = lib_.Workstations(db_);
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0].root, orv::RootDir());
  EXPECT_FALSE(ws[0].host.empty());
  EXPECT_EQ(ws[0].primary, "ALICE");
  EXPECT_EQ(ws[0].reports, 1);
  EXPECT_GT(ws[0].first, 1'600'000'000);
  EXPECT_EQ(ws[0].first, ws[0].last);

  // The same workstation again, with another primary user: one row, updated.
  ASSERT_EQ(lib_.write(db_.c_str(), MakeRecord("BOB", 6).data()), 1) << LastError();
  // The same root reports again, so the same row is updated: its report count rises to 2 and its
  // primary user changes.
  ws = lib_.Workstations(db_);
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0].primary, "BOB");
  EXPECT_EQ(ws[0].reports, 2);
  EXPECT_GE(ws[0].last, ws[0].first);

  // A report is not a console user: the console still answers "not held".
  std::vector<uint8_t> out;
  EXPECT_EQ(Read("BOB", out), QDADB_NOT_FOUND);
}

TEST_P(ConsoleTest, ANewerSchemaIsRefusedAndLeftAsItIs) {
  ASSERT_EQ(lib_.Add(db_, MakeRecord("ALICE", 1), 0), QDADB_OK);
  // RawSql marks the database as one of a newer schema. Every call after this must refuse it
  // without writing anything.
  ASSERT_EQ(RawSql(GetParam(), db_, "UPDATE schema_version SET version = 2"), "");
  std::vector<uint8_t> out;
  EXPECT_EQ(Read("ALICE", out), QDADB_NEWER_SCHEMA);
  EXPECT_NE(LastError().find("schema version 2"), std::string::npos) << LastError();
  EXPECT_EQ(out, std::vector<uint8_t>(QDADB_RECORD_SIZE, 0xEE));
  EXPECT_EQ(lib_.write(db_.c_str(), MakeRecord("ALICE", 1).data()), 0);
  EXPECT_EQ(lib_.init(db_.c_str()), QDADB_NEWER_SCHEMA);
  EXPECT_EQ(lib_.Add(db_, MakeRecord("BOB", 2), 0), QDADB_NEWER_SCHEMA);
  uint16_t rc = 0;
  // Workstations reports its status through the rc out-parameter instead of a return code.
  lib_.Workstations(db_, &rc);
  EXPECT_EQ(rc, QDADB_NEWER_SCHEMA);
  // A refusal closes what it opened: the caller asks again and again.
  const size_t fds = OpenDescriptors();
  // Twenty refused reads must leave the descriptor count unchanged, so each refusal closes the
  // connection or file it opened.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Read("ALICE", out), QDADB_NEWER_SCHEMA);
  EXPECT_EQ(OpenDescriptors(), fds);
  // Nothing was written into the newer database.
  ASSERT_EQ(RawSql(GetParam(), db_, "UPDATE schema_version SET version = 1"), "");
  EXPECT_TRUE(lib_.Workstations(db_).empty());
  std::vector<std::string> names;
  lib_.Users(db_, &names);
  EXPECT_EQ(names, std::vector<std::string>{"ALICE"});
}

TEST_P(ConsoleTest, HostileNamesAreDataNeverSql) {
  // The names hold quotes, SQL text, positional placeholders, LIKE wildcards, control and high
  // bytes, and one name exactly QDADB_NAME_SIZE long, which MakeRecord stores with no NUL after
  // it.
  const std::string long_name(QDADB_NAME_SIZE, 'N');
  const std::string names[] = {
      "O'BRIEN",
      "X'); DROP TABLE console_users; --",
      "\"; DELETE FROM console_users; --",
      "$1",
      "?1",
      "A\\B%_*",
      "\x01\x7F\xFF\x80",
      long_name,
  };
  for (size_t i = 0; i < std::size(names); ++i)
    ASSERT_EQ(lib_.Add(db_, MakeRecord(names[i], 50 + i), 0), QDADB_OK) << names[i] << ": " << LastError();
  for (size_t i = 0; i < std::size(names); ++i) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Read(names[i], out), 0) << names[i];
    EXPECT_EQ(out, MakeRecord(names[i], 50 + i)) << names[i];
    // Each record read back is also sent as a workstation report. All reports come from the same
    // root, so one row remains at the end.
    ASSERT_EQ(lib_.write(db_.c_str(), out.data()), 1) << LastError();
  }
  std::vector<std::string> listed;
  lib_.Users(db_, &listed);
  EXPECT_EQ(listed.size(), std::size(names));
  // A LIKE pattern or a wildcard matches nothing but itself.
  std::vector<uint8_t> out;
  EXPECT_EQ(Read("%", out), QDADB_NOT_FOUND);
  // This differs from the stored "A\\B%_*" only in its last byte, so a wildcard-style match would
  // wrongly find it.
  EXPECT_EQ(Read("A\\B%_?", out), QDADB_NOT_FOUND);
  // The workstation's name field is 100 bytes: a longer text is looked up
  // by its first 100; the console side refuses to store one.
  EXPECT_EQ(Read(long_name + "TAIL", out), 0);
  // A full 100-byte field with no NUL, at the very end of its memory: the
  // byte after it is never read (AddressSanitizer would see it).
  auto field = std::make_unique<char[]>(QDADB_NAME_SIZE);
  std::memcpy(field.get(), long_name.data(), QDADB_NAME_SIZE);
  EXPECT_EQ(lib_.read(db_.c_str(), 1, field.get(), out.data()), 0);
  // A name of QDADB_NAME_SIZE + 1 bytes does not fit the name field, so the console side refuses
  // it.
  EXPECT_EQ(lib_.add(db_.c_str(), nullptr, 0, (long_name + "X").c_str(), QDADB_ANSWER_REFUSED),
            QDADB_BAD_ARGUMENT);
  EXPECT_EQ(lib_.Workstations(db_).size(), 1u);
}

// Null or empty database names, null or empty user names, a null output buffer, a second argument
// of 2 and a 5000-byte database name are each refused, and the 0xEE buffer stays as it was.
TEST_P(ConsoleTest, BadArgumentsAreRefusedWithoutTouchingAnything) {
  std::vector<uint8_t> out(QDADB_RECORD_SIZE, 0xEE);
  const auto good = MakeRecord("ALICE", 1);
  EXPECT_EQ(lib_.read(nullptr, 1, "ALICE", out.data()), QDADB_BAD_ARGUMENT);
  EXPECT_EQ(lib_.read("", 1, "ALICE", out.data()), QDADB_BAD_ARGUMENT);
  EXPECT_EQ(lib_.read(db_.c_str(), 1, nullptr, out.data()), QDADB_BAD_ARGUMENT);
  EXPECT_EQ(lib_.read(db_.c_str(), 1, "", out.data()), QDADB_BAD_ARGUMENT);
  EXPECT_EQ(lib_.read(db_.c_str(), 1, "ALICE", nullptr), QDADB_BAD_ARGUMENT);
  EXPECT_EQ(lib_.read(db_.c_str(), 2, "ALICE", out.data()), QDADB_BAD_ARGUMENT);
  EXPECT_EQ(out, std::vector<uint8_t>(QDADB_RECORD_SIZE, 0xEE));
  EXPECT_EQ(lib_.write(nullptr, good.data()), 0);
  EXPECT_EQ(lib_.write(db_.c_str(), nullptr), 0);
  const std::string overlong(5000, 'p');
  EXPECT_EQ(lib_.read(overlong.c_str(), 1, "ALICE", out.data()), QDADB_BAD_ARGUMENT);

  // Records that are no user record, have no name, or claim a length past
  // the buffer.
  struct Bad {
    const char* what;
    size_t at;
    uint8_t value;
  };
  // Byte 7 is the top byte of the little-endian data length at offset 4. Setting it to 1 adds 1 <<
  // 24 = 16777216 to the length, far past the buffer.
  const Bad bads[] = {
      {"class 3002", QDADB_RECORD_CLASS_OFFSET, 0xBA},
      {"empty name", QDADB_RECORD_NAME_OFFSET, 0},
      {"data length past 8192", 7, 1},
  };
  for (const Bad& b : bads) {
    auto r = good;
    r[b.at] = b.value;
    EXPECT_EQ(lib_.Add(db_, r, 0), QDADB_BAD_ARGUMENT) << b.what;
    EXPECT_EQ(lib_.write(db_.c_str(), r.data()), 0) << b.what;
  }
  auto too_long = good;
  // A record one byte longer than QDADB_RECORD_SIZE is refused.
  too_long.push_back(0);
  EXPECT_EQ(lib_.Add(db_, too_long, 0), QDADB_BAD_ARGUMENT);
  EXPECT_EQ(lib_.add(db_.c_str(), good.data(), 127, nullptr, 0), QDADB_BAD_ARGUMENT);
  // Passing a full record together with a separate name is refused here.
  EXPECT_EQ(lib_.add(db_.c_str(), good.data(), good.size(), "BOB", 0), QDADB_BAD_ARGUMENT);
  EXPECT_EQ(lib_.list_users(db_.c_str(), nullptr, nullptr), QDADB_BAD_ARGUMENT);
  // None of the refused calls stored a user or a workstation.
  EXPECT_EQ(Read("ALICE", out), QDADB_NOT_FOUND);
  EXPECT_TRUE(lib_.Workstations(db_).empty());
}

// Eight workstations (processes with their own roots) report and look up at
// once; every report is counted, none is lost or refused as busy.
TEST_P(ConsoleTest, EightWorkstationsReportAtOnce) {
  constexpr int kWorkstations = 8, kRounds = 15;
  ASSERT_EQ(lib_.Add(db_, MakeRecord("SHARED", 9), QDADB_ANSWER_RESET), QDADB_OK);
  std::vector<int> pids;
  for (int w = 0; w < kWorkstations; ++w) {
    // Each child sets its own ORVESSA_ROOT under the test root, so each one counts as a separate
    // workstation. Exit code 1 marks a failed report and 2 a failed lookup, and the child's stderr
    // carries the library's error.
    pids.push_back(StartChild([&, w] {
      const std::string root = (this->root() / ("ws" + std::to_string(w))).string();
      ::setenv("ORVESSA_ROOT", root.c_str(), 1);
      for (int i = 0; i < kRounds; ++i) {
        const auto rec = MakeRecord("PRIMARY" + std::to_string(w), w * 100 + i);
        if (lib_.write(db_.c_str(), rec.data()) != 1) {
          std::fprintf(stderr, "report: %s\n", lib_.last_error());
          return 1;
        }
        std::vector<uint8_t> out(QDADB_RECORD_SIZE);
        // The shared user is looked up in lower case while other children are writing, and must
        // still answer RESET.
        if (lib_.read(db_.c_str(), 1, "shared", out.data()) != QDADB_ANSWER_RESET) {
          std::fprintf(stderr, "lookup: %s\n", lib_.last_error());
          return 2;
        }
      }
      return 0;
    }));
  }
  for (int pid : pids) EXPECT_EQ(WaitChild(pid), 0);
  auto ws = lib_.Workstations(db_);
  // The result must show eight rows with 15 reports each and eight different primary users, one
  // per child's name.
  ASSERT_EQ(ws.size(), static_cast<size_t>(kWorkstations));
  std::set<std::string> primaries;
  for (const auto& w : ws) {
    EXPECT_EQ(w.reports, kRounds) << w.root;
    primaries.insert(w.primary);
  }
  EXPECT_EQ(primaries.size(), static_cast<size_t>(kWorkstations));
}

// Threads of one workstation report the same row at once: the count is the
// number of reports, an update is never lost.
TEST_P(ConsoleTest, ConcurrentReportsOfOneWorkstationAreAllCounted) {
  constexpr int kThreads = 8, kRounds = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // All threads share lib_ and one root, so they all update a single row. 8 threads times 10
  // rounds must give a count of 80.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i)
        if (lib_.write(db_.c_str(), MakeRecord("ALICE", t * 100 + i).data()) != 1) {
          ++failures;
          ADD_FAILURE() << lib_.last_error();
        }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto ws = lib_.Workstations(db_);
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0].reports, kThreads * kRounds);
}

// BackendName gives each instance its back end's name in the test listing.
INSTANTIATE_TEST_SUITE_P(Backends, ConsoleTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         BackendName);

// ---- What only one back end has -------------------------------------------

class SqliteConsoleTest : public RootTest {
 protected:
  // This fixture has no parameter: these tests exercise only the SQLite back end.
  void SetUp() override {
    RootTest::SetUp();
    ASSERT_TRUE(lib_.Load(QDADB32_SO)) << lib_.module.error();
  }
  ConsoleLibrary lib_;
};

TEST_F(SqliteConsoleTest, TheFileIsMadeOnFirstUseForItsOwnerAlone) {
  const std::string db = (root() / "console.db").string();
  // With umask 0, the file's mode is exactly what the library asks for. The old mask is restored
  // right after the call, before any assertion can return.
  const mode_t old = ::umask(0);
  std::vector<uint8_t> out(QDADB_RECORD_SIZE);
  const uint16_t rc = lib_.read(db.c_str(), 1, "ALICE", out.data());
  ::umask(old);
  EXPECT_EQ(rc, QDADB_NOT_FOUND);
  struct stat st {};
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SqliteConsoleTest, AFileThatIsNoDatabaseIsAnErrorAndStaysAsItWas) {
  const auto path = root() / "notes.txt";
  // A 4096-byte text file is rejected as a database by both read and write, with an error text,
  // and its bytes stay unchanged.
  const std::vector<uint8_t> text(4096, 'x');
  WriteFileBytes(path, text);
  std::vector<uint8_t> out(QDADB_RECORD_SIZE);
  EXPECT_EQ(lib_.read(path.c_str(), 1, "ALICE", out.data()), QDADB_DB_ERROR);
  EXPECT_EQ(lib_.write(path.c_str(), MakeRecord("ALICE", 1).data()), 0);
  EXPECT_NE(std::string(lib_.last_error()), "");
  EXPECT_EQ(ReadFileBytes(path), text);
  // A folder that does not exist is not made.
  const std::string missing = (root() / "no" / "console.db").string();
  // init with a path inside a missing folder fails, and the folder is not created.
  EXPECT_EQ(lib_.init(missing.c_str()), QDADB_DB_ERROR);
  EXPECT_FALSE(std::filesystem::exists(root() / "no"));
}

TEST_F(SqliteConsoleTest, AFileUriIsAPathNotAnInstruction) {
  // "file:" texts are names of files here, never URIs with parameters.
  const auto cwd = std::filesystem::current_path();
  // The test changes into the root so the relative name lands there, and changes back before
  // checking. A file with that literal name proves the text was not parsed as a URI.
  std::filesystem::current_path(root());
  EXPECT_EQ(lib_.init("file:x.db?mode=memory"), QDADB_OK) << lib_.last_error();
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(root() / "file:x.db?mode=memory"));
}

TEST(PostgresConsoleTest, AServerThatIsNotThereIsADatabaseError) {
  ConsoleLibrary lib;
  ASSERT_TRUE(lib.Load(QDADB32_SO)) << lib.module.error();
  TempDir empty;
  // The socket folder is a fresh empty directory, so no server answers on port 5999 there. The
  // error text must name PostgreSQL, and the buffer stays untouched.
  const std::string uri = "postgresql://orvessa@/console?host=" + empty.path().string() + "&port=5999";
  std::vector<uint8_t> out(QDADB_RECORD_SIZE, 0xEE);
  EXPECT_EQ(lib.read(uri.c_str(), 1, "ALICE", out.data()), QDADB_DB_ERROR);
  EXPECT_NE(std::string(lib.last_error()).find("PostgreSQL"), std::string::npos) << lib.last_error();
  EXPECT_EQ(lib.write(uri.c_str(), MakeRecord("ALICE", 1).data()), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(QDADB_RECORD_SIZE, 0xEE));
}

TEST(ConsoleLibraryTest, EachThreadKeepsItsOwnLastErrorAcrossLoads) {
  // The core loads the library for one call and unloads it; a thread's text
  // must not outlive the library nor leak into another thread.
  for (int load = 0; load < 3; ++load) {
    ConsoleLibrary lib;
    ASSERT_TRUE(lib.Load(QDADB32_SO)) << lib.module.error();
    EXPECT_STREQ(lib.last_error(), "");
    EXPECT_EQ(lib.init(""), QDADB_BAD_ARGUMENT);
    const std::string mine = lib.last_error();
    EXPECT_NE(mine.find("no console database"), std::string::npos) << mine;

    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
      // Even-numbered threads cause an error and must see their own text; odd-numbered threads
      // make no call and must see an empty text. Afterwards the main thread still reads the text
      // it set before.
      threads.emplace_back([&, t] {
        if (t % 2 == 0) lib.init(nullptr);
        seen[t] = lib.last_error();
      });
    }
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < seen.size(); ++t) {
      if (t % 2 == 0) {
        EXPECT_NE(seen[t].find("no console database"), std::string::npos) << seen[t];
      } else {
        EXPECT_EQ(seen[t], "") << "thread " << t << " saw another thread's text";
      }
    }
    EXPECT_EQ(lib.last_error(), mine);
  }
}

TEST(ConsoleLibraryTest, ExportsTheWorkstationCallsAndTheConsoleCallsOnly) {
  // The exported names are read with nm. The set must be exactly these eight, so an extra export
  // also fails the test.
  auto listed = ExportedNames(QDADB32_SO);
  if (!listed) GTEST_SKIP() << "nm is not available";
  std::set<std::string> names(listed->begin(), listed->end());
  EXPECT_EQ(names, (std::set<std::string>{"QDADB_VKRReadUserRecord", "QDADB_WSInstallWriteUserRecord",
                                          "QDADB_AdminInit", "QDADB_AdminAddUser", "QDADB_AdminRemoveUser",
                                          "QDADB_AdminListUsers", "QDADB_AdminListWorkstations",
                                          "QDADB_LastError"}));
}

}  // namespace
}  // namespace orvtest

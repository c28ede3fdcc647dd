// The undo journal and taking a run back: documents of every kind saved with
// their entries recorded, then restored byte for byte; files changed since,
// gone or unsaveable refused while the others are restored; runs stopped
// before all their saves were put in place; damaged journals refused whole;
// pruning to the newest runs.
#include "journal/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <random>

#include "journal/journal_document.h"
#include "journal/undo.h"
#include "platform/posix/journal_files_posix.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Time that moves on by a second at each question, so that run names sort in
// the order the runs were made.
class SteppingFiles : public PosixJournalFiles {
 public:
  std::int64_t NowMicroseconds() override { return frozen ? now_ : now_ += 1000000; }
  bool frozen = false;  // a clock that stands: runs made in one microsecond
  // The next durable writes fail while this is above zero.
  int failWrites = 0;
  bool WriteDurably(const std::string& dir, const std::string& name, std::string_view bytes) override {
    if (failWrites > 0) {
      --failWrites;
      errno = ENOSPC;
      return false;
    }
    return PosixJournalFiles::WriteDurably(dir, name, bytes);
  }

 private:
  std::int64_t now_ = 1'800'000'000'000'000;
};

class JournalTest : public JobTest {
 protected:
  std::string Path(const std::string& name) { return dir / name; }

  std::unique_ptr<Journal> OpenRun(std::size_t keep = kRunsKept) {
    std::unique_ptr<Journal> journal;
    std::string problem;
    EXPECT_EQ(Journal::Open(files, journalDir, dir.path(), journal, problem, keep), JournalStatus::Ok) << problem;
    return journal;
  }

  // A document of a file as it is on disk, split for a kind.
  std::unique_ptr<TextFile> Read(const std::string& name, KanjiCode kind) {
    return Document(ReadBytes(Path(name)), kind, name);
  }

  // What the job does for one document: the entry recorded and made durable,
  // then the save. The entry describes exactly the file the save wrote.
  void Save(Journal& journal, TextFile& doc, bool putInPlace = true) {
    const std::string path = U8(doc.path());
    JournalEntry entry = DescribeSave(doc, path, path);
    const std::uint64_t size = entry.sizeAfter;
    const ContentHash hash = entry.hashAfter;
    journal.Record(std::move(entry));
    std::string problem;
    ASSERT_TRUE(journal.Flush(problem)) << problem;
    if (!putInPlace) return;
    ASSERT_EQ(doc.WriteDocument(platform, job, doc.path()), SaveResult::Written);
    const std::string written = ReadBytes(path);
    EXPECT_EQ(written.size(), size);
    EXPECT_EQ(HashBytes(written.data(), written.size()), hash) << path;
  }

  JournalRun LastRun() {
    std::vector<std::string> ids;
    std::string problem;
    EXPECT_EQ(ListRunIds(files, journalDir, ids, problem), JournalStatus::Ok);
    JournalRun run;
    if (ids.empty()) return run;
    EXPECT_EQ(ReadRun(files, journalDir, ids.back(), run, problem), JournalStatus::Ok) << problem;
    return run;
  }

  std::map<std::string, UndoOutcome> Outcomes(const std::vector<UndoFile>& results) {
    std::map<std::string, UndoOutcome> out;
    for (const UndoFile& f : results) out[f.path.substr(f.path.rfind('/') + 1)] = f.outcome;
    return out;
  }

  TempDir state;
  std::string journalDir = state / "journal";
  SteppingFiles files;
};

// Files of every kind, with signatures, mixed line ends, several changed
// lines side by side, lines made longer, shorter and empty, a last line
// without a line end, an empty file given a line, and one file saved twice
// in the run (A, B, A): all come back byte for byte with their permissions.
TEST_F(JournalTest, EveryKindOfFileComesBackByteForByte) {
  struct Case {
    const char* name;
    std::string bytes;
    KanjiCode kind;
    std::vector<std::pair<std::uint32_t, std::u16string>> edits;
    unsigned mode;
  };
  const std::vector<Case> cases = {
      {"sjis.txt", Encode("一行目\r\n二行目\r\n三行目\r\n", "CP932"), KC_SJIS, {{1, u"壱"}, {3, u"参の行"}}, 0640},
      {"euc.txt", Encode("あ\nい\nう", "EUC-JP"), KC_EUC, {{3, u"最後の行、改行なし"}}, 0600},
      {"jis.txt", Encode("漢字\r\nかな\r\n", "ISO-2022-JP"), KC_JIS, {{2, u"カナ"}}, 0644},
      {"utf8bom.txt", "\xEF\xBB\xBF" "a\rb\nc\r\nd", KC_UTF8, {{2, u"β"}, {3, u""}}, 0755},
      {"utf16le.txt", "\xFF\xFE"s + Utf16Le(u"one\r\ntwo\r\nthree\r\n"), KC_UTF16LE,
       {{1, u"ONE, much longer than it was"}, {2, u"2"}}, 0644},
      {"utf16be.txt", Encode("上\n下\n", "UTF-16BE"), KC_UTF16BE_NOBOM, {{2, u"した"}}, 0644},
      {"utf7.txt", "a+MEIwRA-\nb\n", KC_UTF7, {{1, u"x+y"}}, 0644},
      {"empty.txt", "", KC_UTF8N, {{1, u"abc"}}, 0644},
  };
  for (const Case& c : cases) {
    WriteBytes(Path(c.name), c.bytes);
    ::chmod(Path(c.name).c_str(), c.mode);
  }
  WriteBytes(Path("aba.txt"), "1\n2\n3\n");

  auto journal = OpenRun();
  {
    auto first = Read("aba.txt", KC_UTF8N);
    ASSERT_EQ(first->ReplaceLine(1, u"one", job), ReplaceResult::Replaced);
    Save(*journal, *first);
  }
  for (const Case& c : cases) {
    auto doc = Read(c.name, c.kind);
    for (const auto& [line, text] : c.edits) ASSERT_EQ(doc->ReplaceLine(line, text, job), ReplaceResult::Replaced) << c.name;
    Save(*journal, *doc);
    ASSERT_NE(ReadBytes(Path(c.name)), c.bytes) << c.name;
  }
  {
    auto again = Read("aba.txt", KC_UTF8N);
    ASSERT_EQ(again->ReplaceLine(3, u"three", job), ReplaceResult::Replaced);
    Save(*journal, *again);
  }
  std::string problem;
  ASSERT_TRUE(journal->Close(problem)) << problem;

  const JournalRun run = LastRun();
  EXPECT_TRUE(run.closed);
  EXPECT_EQ(run.entries.size(), cases.size() + 2);
  FakePlatform disk;
  for (const UndoFile& f : TakeBack(disk, run, false)) {
    EXPECT_EQ(f.outcome, UndoOutcome::Restored) << f.path << ": " << f.detail;
  }
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(ReadBytes(Path(c.name))), Hex(c.bytes)) << c.name;
    EXPECT_EQ(ModeOf(Path(c.name)), c.mode) << c.name;
  }
  EXPECT_EQ(ReadBytes(Path("aba.txt")), "1\n2\n3\n");
  EXPECT_EQ(ListDir(dir.path()).find(".tarnwick-"), std::string::npos);
}

// Bytes are bytes: random content (every byte value, stray CR and NUL) cut
// into random pieces, random pieces replaced by random bytes; the entry leads
// from the new content back to the old, and never to anything else.
TEST_F(JournalTest, AnyBytesLeadBackThroughTheirEntry) {
  std::mt19937 random(20261216);
  auto bytes = [&](std::size_t most) {
    std::string s(random() % (most + 1), '\0');
    for (char& ch : s) ch = static_cast<char>(random() % 256);
    return s;
  };
  for (int round = 0; round < 500; ++round) {
    const std::string before = bytes(300);
    std::string after;
    FileChange change("/t", "/t", before.data(), before.size());
    std::size_t at = 0;
    do {
      const std::size_t piece = std::min<std::size_t>(before.size() - at, random() % 12);
      const std::string original = before.substr(at, piece);
      if (random() % 3 == 0) {
        const std::string edited = bytes(12);
        change.Replace(edited.data(), edited.size(), original.data(), original.size());
        after += edited;
      } else {
        change.Keep(original.data(), original.size());
        after += original;
      }
      at += piece;
    } while (at < before.size());
    const JournalEntry entry = change.Finish();
    ASSERT_EQ(entry.sizeAfter, after.size());
    ASSERT_EQ(entry.hashAfter, HashBytes(after.data(), after.size()));
    std::string back;
    ASSERT_TRUE(ContentBefore(entry, after, back)) << round;
    ASSERT_EQ(back, before) << round;
    if (!after.empty()) {
      std::string other = after;
      other[random() % other.size()] ^= 0x20;
      // Other content never leads to anything but the original (a changed
      // byte inside a changed stretch is replaced anyway).
      if (ContentBefore(entry, other, back)) {
        EXPECT_EQ(back, before) << round;
      }
    }
  }
}

// A file edited after the run, one deleted and one that cannot be saved are
// each refused, named and left as they are; every other file is restored.
TEST_F(JournalTest, FilesChangedSinceAreRefusedAndTheOthersRestored) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) WriteBytes(Path(name), "x\ny\n");
  auto journal = OpenRun();
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
    auto doc = Read(name, KC_UTF8N);
    ASSERT_EQ(doc->ReplaceLine(2, u"Y", job), ReplaceResult::Replaced);
    Save(*journal, *doc);
  }
  std::string problem;
  ASSERT_TRUE(journal->Close(problem));
  WriteBytes(Path("b.txt"), "x\nY\nedited by hand\n");
  ::unlink(Path("c.txt").c_str());

  FakePlatform disk;
  disk.FailStep(Step::CommitReplace, 1, 1);  // the second save: d.txt
  const std::vector<UndoFile> results = TakeBack(disk, LastRun(), false);
  const std::map<std::string, UndoOutcome> want = {{"a.txt", UndoOutcome::Restored},
                                                   {"b.txt", UndoOutcome::ChangedSince},
                                                   {"c.txt", UndoOutcome::Missing},
                                                   {"d.txt", UndoOutcome::Failed},
                                                   {"e.txt", UndoOutcome::Restored}};
  EXPECT_EQ(Outcomes(results), want);
  EXPECT_EQ(ReadBytes(Path("a.txt")), "x\ny\n");
  EXPECT_EQ(ReadBytes(Path("b.txt")), "x\nY\nedited by hand\n");
  EXPECT_FALSE(FileExists(Path("c.txt")));
  EXPECT_EQ(ReadBytes(Path("d.txt")), "x\nY\n");
  EXPECT_EQ(ReadBytes(Path("e.txt")), "x\ny\n");
  for (const UndoFile& f : results) {
    if (!IsTakenBack(f.outcome)) {
      EXPECT_FALSE(f.detail.empty()) << f.path;
    }
  }
}

// A run stopped after its entries were durable but before all its saves were
// in place: the files it replaced come back, the others are found as they
// were; for a file saved twice, only the first save in place leads back.
TEST_F(JournalTest, AStoppedRunTakesBackWhatItHadReplaced) {
  WriteBytes(Path("done.txt"), "1\n2\n");
  WriteBytes(Path("pending.txt"), "1\n2\n");
  WriteBytes(Path("twice.txt"), "1\n2\n");
  auto journal = OpenRun();
  auto doc = Read("done.txt", KC_UTF8N);
  (void)doc->ReplaceLine(1, u"one", job);
  Save(*journal, *doc);
  auto first = Read("twice.txt", KC_UTF8N);
  (void)first->ReplaceLine(1, u"one", job);
  Save(*journal, *first);
  auto second = Read("twice.txt", KC_UTF8N);
  (void)second->ReplaceLine(2, u"two", job);
  Save(*journal, *second, false);
  auto never = Read("pending.txt", KC_UTF8N);
  (void)never->ReplaceLine(2, u"two", job);
  Save(*journal, *never, false);
  journal.reset();  // killed: never closed

  const JournalRun run = LastRun();
  EXPECT_FALSE(run.closed);
  FakePlatform disk;
  const std::map<std::string, UndoOutcome> want = {{"done.txt", UndoOutcome::Restored},
                                                   {"twice.txt", UndoOutcome::Restored},
                                                   {"pending.txt", UndoOutcome::AlreadyOriginal}};
  EXPECT_EQ(Outcomes(TakeBack(disk, run, false)), want);
  for (const char* name : {"done.txt", "pending.txt", "twice.txt"}) EXPECT_EQ(ReadBytes(Path(name)), "1\n2\n");
}

// A batch that cannot be made durable keeps its entries for the next one,
// which carries them: an entry is never lost while its file may still be
// replaced. A run that recorded nothing leaves nothing behind.
TEST_F(JournalTest, AFailedBatchIsCarriedByTheNext) {
  WriteBytes(Path("a.txt"), "a\n");
  WriteBytes(Path("b.txt"), "b\n");
  auto journal = OpenRun();
  auto a = Read("a.txt", KC_UTF8N);
  (void)a->ReplaceLine(1, u"A", job);
  const std::string pathA = Path("a.txt");
  journal->Record(DescribeSave(*a, pathA, pathA));
  files.failWrites = 1;
  std::string problem;
  EXPECT_FALSE(journal->Flush(problem));
  EXPECT_NE(problem.find("batch-000001"), std::string::npos) << problem;
  auto b = Read("b.txt", KC_UTF8N);
  (void)b->ReplaceLine(1, u"B", job);
  Save(*journal, *b);
  ASSERT_TRUE(journal->Close(problem));
  const JournalRun run = LastRun();
  ASSERT_EQ(run.entries.size(), 2u);
  EXPECT_EQ(run.entries[0].path, pathA);

  auto empty = OpenRun();
  const std::string emptyDir = empty->directory();
  ASSERT_TRUE(empty->Close(problem));
  EXPECT_FALSE(FileExists(emptyDir));
}

// Any damage to any file of a run refuses the run whole and names the file;
// a run of a later format is refused as such.
TEST_F(JournalTest, ADamagedRunIsRefusedWholeAndNamed) {
  struct Damage {
    const char* what;
    const char* file;
    std::function<void(std::string&)> harm;
    JournalStatus status = JournalStatus::Damaged;
  };
  auto flip = [](std::size_t from_end) {
    return [from_end](std::string& b) { b[b.size() - from_end] ^= 1; };
  };
  const std::vector<Damage> damages = {
      {"a byte of an original line", "batch-000002", flip(40)},
      {"the checksum", "batch-000001", flip(1)},
      {"the magic", "batch-000001", [](std::string& b) { b[0] = 'X'; }},
      {"cut short", "batch-000002", [](std::string& b) { b.resize(b.size() / 2); }},
      {"empty", "batch-000001", [](std::string& b) { b.clear(); }},
      {"the header", "run", flip(20)},
      {"the closing count", "closed", flip(3)},
      {"a batch gone", "batch-000001", [](std::string& b) { b = "<gone>"; }},
      {"the last batch gone", "batch-000002", [](std::string& b) { b = "<gone>"; }},
      {"a later format", "batch-000001",
       [](std::string& b) {
         b[4] = 2;  // version 2, with a checksum that holds
         const ContentHash sum = HashBytes(b.data(), b.size() - 16);
         b.replace(b.size() - 16, 16, reinterpret_cast<const char*>(sum.data()), 16);
       },
       JournalStatus::NewerVersion},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    TempDir fresh;
    journalDir = fresh / "journal";
    WriteBytes(Path("a.txt"), "a\nb\n");
    WriteBytes(Path("b.txt"), "a\nb\n");
    auto journal = OpenRun();
    for (const char* name : {"a.txt", "b.txt"}) {
      auto doc = Read(name, KC_UTF8N);
      (void)doc->ReplaceLine(2, u"the new second line", job);
      Save(*journal, *doc);
    }
    std::string problem;
    ASSERT_TRUE(journal->Close(problem));
    const std::string victim = journal->directory() + "/" + d.file;
    std::string bytes = ReadBytes(victim);
    d.harm(bytes);
    if (bytes == "<gone>") {
      ::unlink(victim.c_str());
    } else {
      WriteBytes(victim, bytes);
    }
    std::vector<std::string> ids;
    ASSERT_EQ(ListRunIds(files, journalDir, ids, problem), JournalStatus::Ok);
    JournalRun run;
    EXPECT_EQ(ReadRun(files, journalDir, ids.back(), run, problem), d.status);
    EXPECT_NE(problem.find(journal->directory()), std::string::npos) << problem;
  }
}

// The last batch of a run that never ended may be cut short by a crash of
// the machine before the flush that would have made it durable, and so
// before any of its files took its place: it is passed over. Anywhere else
// (a run that ended, an earlier batch, a byte changed) it is damage.
TEST_F(JournalTest, ABatchCutShortBeforeItsFlushIsPassedOverOnlyAtTheEndOfAnOpenRun) {
  struct Case {
    const char* what;
    bool close;
    const char* file;
    std::function<void(std::string&)> harm;
    JournalStatus status;
    std::size_t entries;
  };
  auto empty = [](std::string& b) { b.clear(); };
  auto cut = [](std::string& b) { b.resize(b.size() - 30); };
  const std::vector<Case> cases = {
      {"empty, open run", false, "batch-000002", empty, JournalStatus::Ok, 1},
      {"cut, open run", false, "batch-000002", cut, JournalStatus::Ok, 1},
      {"a byte changed, open run", false, "batch-000002", [](std::string& b) { b[b.size() / 2] ^= 1; },
       JournalStatus::Damaged, 0},
      {"an earlier batch cut", false, "batch-000001", cut, JournalStatus::Damaged, 0},
      {"cut, closed run", true, "batch-000002", cut, JournalStatus::Damaged, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    journalDir = fresh / "journal";
    auto journal = OpenRun();
    for (const char* name : {"a.txt", "b.txt"}) {
      WriteBytes(Path(name), "a\nb\n");
      auto doc = Read(name, KC_UTF8N);
      (void)doc->ReplaceLine(2, u"new", job);
      Save(*journal, *doc);
    }
    std::string problem;
    if (c.close) {
      ASSERT_TRUE(journal->Close(problem));
    }
    const std::string victim = journal->directory() + "/" + c.file;
    std::string bytes = ReadBytes(victim);
    c.harm(bytes);
    WriteBytes(victim, bytes);
    std::vector<std::string> ids;
    ASSERT_EQ(ListRunIds(files, journalDir, ids, problem), JournalStatus::Ok);
    JournalRun run;
    EXPECT_EQ(ReadRun(files, journalDir, ids.back(), run, problem), c.status) << problem;
    if (c.status == JournalStatus::Ok) {
      EXPECT_EQ(run.entries.size(), c.entries);
    }
  }
}

// Each new run removes the oldest so that the newest 50 remain, its own
// included; what is not a run stays. Names sort in the order runs began.
TEST_F(JournalTest, RunsSortByTheirStartAndTheNewestFiftyAreKept) {
  WriteBytes(Path("a.txt"), "a\n");
  ASSERT_TRUE(files.MakeDirectories(journalDir));
  WriteBytes(journalDir + "/notes.txt", "mine");
  std::vector<std::string> made;
  for (int i = 0; i < 53; ++i) {
    auto journal = OpenRun();
    made.push_back(journal->id());
    auto doc = Read("a.txt", KC_UTF8N);
    (void)doc->ReplaceLine(1, i % 2 ? u"a" : u"b", job);
    Save(*journal, *doc);
    std::string problem;
    ASSERT_TRUE(journal->Close(problem));
  }
  std::vector<std::string> ids;
  std::string problem;
  ASSERT_EQ(ListRunIds(files, journalDir, ids, problem), JournalStatus::Ok);
  EXPECT_EQ(ids, std::vector<std::string>(made.end() - 50, made.end()));
  EXPECT_TRUE(FileExists(journalDir + "/notes.txt"));
  EXPECT_EQ(DirNames(journalDir).size(), 51u);

  // Two runs in the same microsecond of one process: both kept, in order.
  files.frozen = true;
  auto first = OpenRun(), second = OpenRun();
  ASSERT_NE(first->id(), second->id());
  ASSERT_EQ(ListRunIds(files, journalDir, ids, problem), JournalStatus::Ok);
  ASSERT_EQ(ids.size(), 50u);
  EXPECT_EQ(ids[48], first->id());
  EXPECT_EQ(ids[49], second->id());
}

}  // namespace
}  // namespace tarnwick::testing

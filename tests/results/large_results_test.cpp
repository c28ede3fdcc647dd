// Results large enough that the reader checks their UTF-8 in one pass on
// threads instead of text by text: every record must read as it does from
// small results, and a bad byte in the last record must still refuse it.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "results/result_formats.h"

namespace tarnwick::testing {
namespace {

struct Written {
  std::string path;
  std::uint32_t number;
  std::string text;
};

// One format's way of writing a record; heading and code-search group the
// records of one file under its line, a group ending at a blank line.
struct Shape {
  FormatChoice format;
  const char* name;
  std::string (*write)(const Written& w, bool firstOfGroup, bool lastOfGroup);
};

const Shape kShapes[] = {
    {FormatChoice::Paren, "paren",
     [](const Written& w, bool, bool) { return w.path + "(" + std::to_string(w.number) + "): " + w.text + "\r\n"; }},
    {FormatChoice::Colon, "colon",
     [](const Written& w, bool, bool) { return w.path + ":" + std::to_string(w.number) + ":" + w.text + "\n"; }},
    {FormatChoice::Vimgrep, "vimgrep",
     [](const Written& w, bool, bool) { return w.path + ":" + std::to_string(w.number) + ":3:" + w.text + "\n"; }},
    {FormatChoice::Null, "null",
     [](const Written& w, bool, bool) {
       return w.path + std::string(1, '\0') + std::to_string(w.number) + ":" + w.text + "\n";
     }},
    {FormatChoice::Heading, "heading",
     [](const Written& w, bool first, bool last) {
       return (first ? w.path + "\n" : "") + std::to_string(w.number) + ":" + w.text + "\n" + (last ? "\n" : "");
     }},
    {FormatChoice::CodeSearch, "code-search",
     [](const Written& w, bool first, bool last) {
       return (first ? w.path + ":\n" : "") + "  " + std::to_string(w.number) + ": " + w.text + "\n" +
              (last ? "\n" : "");
     }},
};

// rg --json is left out: its texts are unquoted into records' own strings,
// which are checked one by one whatever the size.
TEST(LargeResults, EveryFormatReadsAsTextByTextAndABadLastTextIsFound) {
  const std::string pieces[] = {"abc", "漢字かな", "é", "😀", " ", "(1): ", ":2:", "\t"};
  const std::string bad[] = {"\x80", "\xE3\x81", "\xFF", "\xED\xA0\x80"};
  const std::vector<std::string> paths = {"a.txt", "日本/名 前.txt", "dir (x)/f.txt"};
  std::mt19937 random(77);
  for (const Shape& shape : kShapes) {
    std::set<std::string> files(paths.begin(), paths.end());
    if (shape.format == FormatChoice::Null) files.insert("line\nfeed.txt");
    const PathExists exists = [&files](std::string_view p) { return files.count(std::string(p)) != 0; };
    // Valid throughout (one pass stands for every text), and a bad byte in
    // the last record (that pass must not).
    for (int variant = 0; variant < 2; ++variant) {
      std::vector<Written> written;
      std::string input;
      std::uint32_t number = 1;
      while (input.size() < (8u << 20) + (1u << 18)) {
        const std::size_t group = 1 + random() % 4;
        std::string path = paths[random() % paths.size()];
        if (shape.format == FormatChoice::Null && random() % 8 == 0) path = "line\nfeed.txt";
        for (std::size_t k = 0; k < group; ++k) {
          Written w{path, number++, {}};
          for (int n = static_cast<int>(random() % 10); n > 0; --n) w.text += pieces[random() % std::size(pieces)];
          input += shape.write(w, k == 0, k + 1 == group);
          written.push_back(std::move(w));
        }
      }
      std::size_t spoilt = written.size();
      if (variant > 0) {
        // The records are written again with the last text spoilt.
        spoilt = written.size() - 1;
        written[spoilt].text.insert(random() % (written[spoilt].text.size() + 1), bad[random() % std::size(bad)]);
        input.clear();
        for (std::size_t i = 0; i < written.size();) {
          std::size_t end = i + 1;
          if (shape.format == FormatChoice::Heading || shape.format == FormatChoice::CodeSearch)
            while (end < written.size() && written[end].path == written[i].path && end - i < 4) ++end;
          for (std::size_t k = i; k < end; ++k) input += shape.write(written[k], k == i, k + 1 == end);
          i = end;
        }
      }
      const std::string where = std::string(shape.name) + " variant " + std::to_string(variant);
      const ResultsRead read = ReadResults(input, shape.format, exists);
      ASSERT_EQ(read.status, ReadStatus::Ok) << where;
      ASSERT_EQ(read.records.size(), written.size()) << where;
      std::size_t mismatches = 0;
      for (std::size_t i = 0; i < written.size() && mismatches < 5; ++i) {
        const ResultRecord& r = read.records[i];
        const bool same = r.status == RecordStatus::Ok && r.path == written[i].path &&
                          r.number == written[i].number && r.text == written[i].text &&
                          r.textIsUtf8 == IsUtf8(written[i].text) && r.textIsUtf8 == (i != spoilt);
        if (!same) {
          ++mismatches;
          ADD_FAILURE() << where << ": record " << i << " " << r.path << "(" << r.number << ") utf8 "
                        << r.textIsUtf8 << ": " << r.text;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing

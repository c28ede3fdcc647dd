// A prepared job over a temporary directory with the scripted platform.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/text_file.h"
#include "job/replace_job.h"
#include "job/setup.h"
#include "support/fake_platform.h"
#include "support/files.h"
#include "platform/utf.h"

namespace tarnwick::testing {

class JobTest : public ::testing::Test {
 protected:
  JobTest() {
    job.pathStyle = PathStyle::Posix;
    job.moduleDirectory = U16(module.path() + "/");
    const std::u16string base = U16(dir.path());
    EXPECT_EQ(SetupJob(job, 0, base.c_str()), SetupResult::Ready);
  }

  // Texts of the message log's lines, in order.
  std::vector<std::u16string> LogLines() {
    std::vector<std::u16string> out;
    for (std::size_t i = 0; job.messageLog && i < job.messageLog->lineCount(); ++i)
      out.push_back(job.messageLog->line(i).Text());
    return out;
  }
  // The messages alone (every other log line is the system text or empty).
  std::vector<std::u16string> Messages() {
    std::vector<std::u16string> lines = LogLines(), out;
    for (std::size_t i = 0; i < lines.size(); i += 2) out.push_back(lines[i]);
    return out;
  }
  // A document over bytes, split for a kind, without touching the disk.
  std::unique_ptr<TextFile> Document(std::string_view bytes, KanjiCode kind,
                                     const std::string& name = "doc.txt") {
    auto doc = std::make_unique<TextFile>(job, U16(dir / name),
                                          reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    doc->SetKind(kind);
    return doc;
  }

  TempDir dir;
  TempDir module;
  FakePlatform platform;
  ReplaceJob job{platform};
};

}  // namespace tarnwick::testing

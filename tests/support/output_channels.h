#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channels/console.h"
#include "channels/data_files.h"
#include "channels/printer.h"
#include "fake_platform.h"

namespace xmsg::testing {

// msg.dat open in binary mode as channel 1 and a newmsg.dat of 10000 old
// bytes open for output as channel 2, with items printed the way the run
// prints them.
class OutputChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.put_file("msg.dat", "input");
    fake.put_file("newmsg.dat", std::string(10000, 'o'));
    files.open("b", 1, "msg.dat", -1);
    files.open("o", 2, "newmsg.dat", -1);
  }
  void print_item(ByteView item) {
    printer.select_channel(2);
    printer.print_text(item, Terminator::None);
    printer.statement_end();
  }
  void print_bytes(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) print_item(std::string(1, static_cast<char>(i % 251)));
  }
  std::vector<std::size_t> write_sizes() const {
    std::vector<std::size_t> sizes;
    for (const Request& r : fake.requests_of(Op::Write)) sizes.push_back(r.count);
    return sizes;
  }
  std::string expected_bytes(std::size_t n) const {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i % 251);
    return s;
  }

  FakePlatform fake;
  DataFiles files{fake};
  Console console{fake, false};
  Printer printer{files, console};
};

}  // namespace xmsg::testing

// Running a probe program in a fresh process (settings read once per process) and reading the
// "key=value" fields of its output lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace krtest {

// The output lines of `command` (a shell command line); the command must exit with 0.
inline std::vector<std::string> run_lines(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::vector<std::string> lines;
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) lines.emplace_back(buf);
  if (p) {
    EXPECT_EQ(pclose(p), 0) << command;
  }
  return lines;
}

// The value of "key=value" in a line ("" when absent); values end at a blank or the line's end.
inline std::string field(const std::string& line, const std::string& key) {
  const size_t at = line.find(key + "=");
  if (at == std::string::npos) return "";
  const size_t end = line.find_first_of(" \n", at);
  return line.substr(at + key.size() + 1, end - at - key.size() - 1);
}

}  // namespace krtest

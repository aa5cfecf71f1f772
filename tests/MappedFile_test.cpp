#include "launcher/util/MappedFile.h"

#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"

namespace launcher {
namespace {

// A file cut short while it is mapped: its missing pages read as zeros instead of raising SIGBUS,
// and the mapping says that the file changed; a file left alone did not.
TEST(MappedFile, FileTruncatedWhileMappedReadsAsZerosAndCountsAsChanged) {
  test::TempDir dir;
  const long page = sysconf(_SC_PAGESIZE);
  const std::string content(static_cast<std::size_t>(page) * 8, '7');
  struct Case {
    const char* what;
    long keep;  // bytes left after the cut; -1: no cut
  } cases[] = {{"untouched", -1}, {"emptied", 0}, {"cut within a page", 3 * page + 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("scene.txt", content);
    int fd = open(dir.file("scene.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    MappedFile map(fd, content.size());
    close(fd);
    ASSERT_TRUE(map.mapped());
    if (c.keep >= 0) {
      ASSERT_EQ(truncate(dir.file("scene.txt").c_str(), c.keep), 0);
    }
    long sevens = 0;
    for (char ch : map.text()) sevens += ch == '7';
    EXPECT_EQ(sevens, c.keep < 0 ? static_cast<long>(content.size()) : c.keep);
    EXPECT_EQ(map.changed(), c.keep >= 0);
  }
}

}  // namespace
}  // namespace launcher

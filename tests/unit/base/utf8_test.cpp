#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "base/utf8.hpp"

namespace zorla::base {
namespace {

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ascii", "ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", R},
      {"a\x80z", "a" + R + "z"},
      {"\xC3", R},      // truncated at the end
      {"\xE2\x82", R},  // one maximal subpart, one replacement
      {"\xE2\x82z", R + "z"},
      {"\xC0\xAF", R + R},          // overlong form
      {"\xED\xA0\x80", R + R + R},  // an encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf8, Utf16UnpairedSurrogatesAreReplaced) {
  EXPECT_EQ(utf16_to_utf8_lossy(u"ok\u00e9"), "ok\xC3\xA9");
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{u'a', char16_t(0xD800), u'b'}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8_lossy(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80x"), u"\U0001F600x");
}

TEST(Utf8, LowerCasingIsUnicodeAware) {
  EXPECT_EQ(unicode_lower("APP.EXE"), "app.exe");
  EXPECT_EQ(unicode_lower("ÄÖÜ ΑΒΓ"), "äöü αβγ");
  EXPECT_EQ(unicode_lower("ДОМ.exe"), "дом.exe");
#ifdef _WIN32
  // Windows' own case mapping takes one character at a time, as its file names compare.
  EXPECT_EQ(unicode_lower("ΣΑΣ"), "σασ");
#else
  // ICU's full mapping: a final sigma, and a capital that lower-cases to two characters.
  EXPECT_EQ(unicode_lower("ΣΑΣ İ"), "σας i̇");
#endif
}

}  // namespace
}  // namespace zorla::base

namespace zorla::base {
namespace {

TEST(Utf8, ValidityAndTrimming) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_utf8("a\x80"));
  EXPECT_FALSE(is_utf8("\xED\xA0\x80"));
  EXPECT_EQ(trim_unicode_space(" \t\r\n\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8\n"), "x y");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8B"
                               "x"),
            "\xE2\x80\x8B"
            "x");  // zero width is no space
  EXPECT_EQ(trim_unicode_space(" \n "), "");
}

}  // namespace
}  // namespace zorla::base

namespace zorla::base {
namespace {

#ifndef _WIN32
// Bytes past 4 GiB without the memory: untouched pages of a private mapping read as zeros (U+0000,
// valid and no white space) and cost nothing; only the pages written to are kept.
class LongText {
 public:
  explicit LongText(size_t size) : size_(size) {
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = at == MAP_FAILED ? nullptr : static_cast<char*>(at);
  }
  ~LongText() {
    if (data_) ::munmap(data_, size_);
  }
  LongText(const LongText&) = delete;
  LongText& operator=(const LongText&) = delete;

  char* data() { return data_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  size_t size_;
  char* data_;
};

TEST(Utf8, LengthsPast32BitsAreKept) {
  const size_t size = (size_t{4} << 30) + 2;
  LongText text(size);
  if (!text.data()) GTEST_SKIP() << "no address space for a 4 GiB mapping";
  text.data()[0] = ' ';
  text.data()[size - 2] = ' ';
  text.data()[size - 1] = '\n';
  const auto trimmed = trim_unicode_space(text.view());
  EXPECT_EQ(trimmed.data(), text.data() + 1);
  EXPECT_EQ(trimmed.size(), size - 3);

  // A flaw at the very end is seen across the whole length.
  const size_t over_2_gib = (size_t{2} << 30) + 1;
  text.data()[over_2_gib - 1] = '\xFF';
  EXPECT_FALSE(is_utf8(text.view().substr(0, over_2_gib)));
}

#endif

}  // namespace
}  // namespace zorla::base

/*
 * Feeds small hand-written messages to the transfer decoders and to the walk over mail parts. The
 * walking tests go through a helper that gathers the label and data of each part handed to the
 * callback, so one comparison covers names, contents and order. The nesting test looks at the
 * walk's return value instead.
 */
#include <gtest/gtest.h>

#include "tools/scanner/mail_parts.h"

namespace fenru::scanner {
namespace {

TEST(MailParts, DecodersHandleLineBreaksAndJunk) {
  struct Case {
    std::string in, base64, qp;
  } cases[] = {
      {"SGVs\r\nbG8=", "Hello", "SGVs\r\nbG8="},
      {"QUJD", "ABC", "QUJD"},
      {"  Q U\tJ D  ", "ABC", "  Q U\tJ D  "},
      {"a=3Db=\r\nc=\nd", "", "a=bcd"},
      {"=4", "", "=4"},  // a broken escape is kept as it stands
  };
  for (const auto& c : cases) {
    // An empty base64 column means the input is not tried as base64, not that it decodes to
    // nothing.
    if (!c.base64.empty()) {
      EXPECT_EQ(decodeBase64(c.in), c.base64) << c.in;
    }
    EXPECT_EQ(decodeQuotedPrintable(c.in), c.qp) << c.in;
  }
}

std::vector<std::pair<std::string, std::string>> parts(const std::string& mail, bool box = false) {
  std::vector<std::pair<std::string, std::string>> out;
  forEachMailPart(mail, box, [&](MailPart&& p) {
    out.emplace_back(p.label, p.data);
    return true;
  });
  return out;
}

TEST(MailParts, WalksNestedMultipartsAndNamesTheParts) {
  // The first part is unencoded text and yields no entry. "section 2.1" is the first part inside
  // the second part of the outer level, and its q=41 gives "qA", 0x41 being 'A'. The other labels
  // come from filename= and, inside the attached message, from name=.
  const std::string m =
      "Subject: x\r\nContent-Type: multipart/mixed;\r\n boundary=outer\r\n\r\n"
      "--outer\r\nContent-Type: text/plain\r\n\r\nplain text is in the file already\r\n"
      "--outer\r\nContent-Type: multipart/alternative; boundary=\"in ner\"\r\n\r\n"
      "--in ner\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nq=41\r\n"
      "--in ner\r\nContent-Type: application/zip\r\nContent-Disposition: attachment; filename=\"a.zip\"\r\n"
      "Content-Transfer-Encoding: BASE64\r\n\r\nWklQ\r\n--in ner--\r\n"
      "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
      "Content-Type: text/plain; name=inner.txt\r\nContent-Transfer-Encoding: base64\r\n\r\nSU5O\r\n"
      "--outer--\r\nepilogue\r\n";
  EXPECT_EQ(parts(m), (std::vector<std::pair<std::string, std::string>>{
                          {"section 2.1", "qA"}, {"a.zip", "ZIP"}, {"inner.txt", "INN"}}));
}

TEST(MailParts, MailboxMessagesAreNumbered) {
  const std::string box =
      "From a@b Mon Jan  1 00:00:00 2024\nContent-Transfer-Encoding: base64\n\nT05F\n"
      "From c@d Mon Jan  1 00:00:00 2024\nContent-Transfer-Encoding: base64\n\nVFdP\n";
  EXPECT_EQ(parts(box, true), (std::vector<std::pair<std::string, std::string>>{
                                  {"message 1: section 1", "ONE"}, {"message 2: section 1", "TWO"}}));
}

TEST(MailParts, DeepNestingIsCutOff) {
  std::string m;
  // Each level's boundary opens the next level and none is closed. The callback returns true
  // throughout, so a false result can come only from the walk itself.
  for (int i = 0; i < 100; ++i)
    m += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
         std::to_string(i) + "\r\n";
  EXPECT_FALSE(forEachMailPart(m, false, [](MailPart&&) { return true; }));
}

}  // namespace
}  // namespace fenru::scanner

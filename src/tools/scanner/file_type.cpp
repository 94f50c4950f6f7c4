/*
 * Translates between file types and their CL_TYPE names, and tests the list of containers around a
 * file against a wanted container or chain of them. One table serves both directions: searched
 * from name to type, indexed from type to name. Both container tests compare with the end of the
 * list, and each gives Any a meaning of its own.
 */
#include "tools/scanner/file_type.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace fenru::scanner {

namespace {

using T = FileType;
// In the order of the enumeration, which a compile-time check holds.
constexpr std::array<std::pair<T, std::string_view>, 77> kNames{{
    {T::Any, "CL_TYPE_ANY"}, {T::SevenZip, "CL_TYPE_7Z"}, {T::SevenZipSfx, "CL_TYPE_7ZSFX"},
    {T::Apm, "CL_TYPE_APM"}, {T::Arj, "CL_TYPE_ARJ"}, {T::ArjSfx, "CL_TYPE_ARJSFX"},
    {T::AutoIt, "CL_TYPE_AUTOIT"}, {T::BinaryData, "CL_TYPE_BINARY_DATA"}, {T::BinHex, "CL_TYPE_BINHEX"},
    {T::Bzip2, "CL_TYPE_BZ"}, {T::CabSfx, "CL_TYPE_CABSFX"}, {T::CpioCrc, "CL_TYPE_CPIO_CRC"},
    {T::CpioNewc, "CL_TYPE_CPIO_NEWC"}, {T::CpioOdc, "CL_TYPE_CPIO_ODC"}, {T::CpioOld, "CL_TYPE_CPIO_OLD"},
    {T::CryptFf, "CL_TYPE_CRYPTFF"}, {T::Dmg, "CL_TYPE_DMG"}, {T::Egg, "CL_TYPE_EGG"},
    {T::Elf, "CL_TYPE_ELF"}, {T::Gif, "CL_TYPE_GIF"}, {T::Gpt, "CL_TYPE_GPT"},
    {T::Graphics, "CL_TYPE_GRAPHICS"}, {T::Gzip, "CL_TYPE_GZ"}, {T::HtmlUtf16, "CL_TYPE_HTML_UTF16"},
    {T::Html, "CL_TYPE_HTML"}, {T::Hwp3, "CL_TYPE_HWP3"}, {T::HwpOle2, "CL_TYPE_HWPOLE2"},
    {T::Internal, "CL_TYPE_INTERNAL"}, {T::IShieldMsi, "CL_TYPE_ISHIELD_MSI"}, {T::Iso9660, "CL_TYPE_ISO9660"},
    {T::Java, "CL_TYPE_JAVA"}, {T::Jpeg, "CL_TYPE_JPEG"}, {T::Lnk, "CL_TYPE_LNK"},
    {T::MachOUniversal, "CL_TYPE_MACHO_UNIBIN"}, {T::MachO, "CL_TYPE_MACHO"}, {T::Mail, "CL_TYPE_MAIL"},
    {T::Mbr, "CL_TYPE_MBR"}, {T::Mhtml, "CL_TYPE_MHTML"}, {T::MsCab, "CL_TYPE_MSCAB"},
    {T::MsChm, "CL_TYPE_MSCHM"}, {T::MsExe, "CL_TYPE_MSEXE"}, {T::MsOle2, "CL_TYPE_MSOLE2"},
    {T::MsSzdd, "CL_TYPE_MSSZDD"}, {T::Nullsoft, "CL_TYPE_NULSFT"}, {T::OldTar, "CL_TYPE_OLD_TAR"},
    {T::OoxmlHwp, "CL_TYPE_OOXML_HWP"}, {T::OoxmlPpt, "CL_TYPE_OOXML_PPT"}, {T::OoxmlWord, "CL_TYPE_OOXML_WORD"},
    {T::OoxmlXl, "CL_TYPE_OOXML_XL"}, {T::PartHfsPlus, "CL_TYPE_PART_HFSPLUS"}, {T::Pdf, "CL_TYPE_PDF"},
    {T::Png, "CL_TYPE_PNG"}, {T::PosixTar, "CL_TYPE_POSIX_TAR"}, {T::PostScript, "CL_TYPE_PS"},
    {T::Rar, "CL_TYPE_RAR"}, {T::RarSfx, "CL_TYPE_RARSFX"}, {T::Riff, "CL_TYPE_RIFF"},
    {T::Rtf, "CL_TYPE_RTF"}, {T::ScrEnc, "CL_TYPE_SCRENC"}, {T::Script, "CL_TYPE_SCRIPT"},
    {T::Sis, "CL_TYPE_SIS"}, {T::Swf, "CL_TYPE_SWF"}, {T::TextAscii, "CL_TYPE_TEXT_ASCII"},
    {T::TextUtf16Be, "CL_TYPE_TEXT_UTF16BE"}, {T::TextUtf16Le, "CL_TYPE_TEXT_UTF16LE"}, {T::TextUtf8, "CL_TYPE_TEXT_UTF8"},
    {T::Tiff, "CL_TYPE_TIFF"}, {T::Tnef, "CL_TYPE_TNEF"}, {T::UuEncoded, "CL_TYPE_UUENCODED"},
    {T::Xar, "CL_TYPE_XAR"}, {T::Xdp, "CL_TYPE_XDP"}, {T::XmlHwp, "CL_TYPE_XML_HWP"},
    {T::XmlWord, "CL_TYPE_XML_WORD"}, {T::XmlXl, "CL_TYPE_XML_XL"}, {T::Xz, "CL_TYPE_XZ"},
    {T::Zip, "CL_TYPE_ZIP"}, {T::ZipSfx, "CL_TYPE_ZIPSFX"},
}};
// fileTypeName indexes the table by the enumeration's value, so a row out of place would give
// wrong names. A new type needs its row at the matching position and the array's size raised with
// it.
static_assert([] {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (std::size_t(kNames[i].first) != i) return false;
  return true;
}());

}  // namespace

// The whole name must match, prefix and case included; an unknown one gives nullopt, not Any.
std::optional<FileType> fileTypeNamed(std::string_view name) {
  for (const auto& [type, text] : kNames)
    if (text == name) return type;
  return std::nullopt;
}

// No bounds check: the type's value must be below the table's size.
std::string_view fileTypeName(FileType type) { return kNames[std::size_t(type)].second; }

// Any holds only when there are no containers at all. Another type must be the last entry: Zip
// holds for {Rar, Zip} but not for {Zip, Rar}.
bool inContainer(FileType container, std::span<const FileType> containers) {
  if (container == FileType::Any) return containers.empty();
  return !containers.empty() && containers.back() == container;
}

// An empty list never holds. Any counts towards the depth required but takes no position in the
// comparison: {Zip, Any} needs two containers, then only asks that the last be Zip, so {Rar, Zip}
// holds. A list of nothing but Any asks for depth alone.
bool intermediatesHold(std::span<const FileType> list, std::span<const FileType> containers) {
  if (list.empty() || list.size() > containers.size()) return false;
  std::vector<FileType> named;
  for (auto t : list)
    if (t != FileType::Any) named.push_back(t);
  // The size test above also keeps this start inside containers, as named is no longer than list.
  return std::equal(named.begin(), named.end(), containers.end() - std::ptrdiff_t(named.size()));
}

}  // namespace fenru::scanner

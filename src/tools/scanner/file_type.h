#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace fenru::scanner {

// The kinds of files by the other scanner's names for them (CL_TYPE_ZIP, ...), which logical
// signatures' Container and Intermediates keys give. A stream is told the kinds of the
// containers it lies in, outermost first; a kind this scanner does not open simply never
// appears there.
enum class FileType : std::uint8_t {
  Any,  // in a signature: any kind; as a container: none (a file of its own)
  SevenZip, SevenZipSfx, Apm, Arj, ArjSfx, AutoIt, BinaryData, BinHex, Bzip2, CabSfx, CpioCrc,
  CpioNewc, CpioOdc, CpioOld, CryptFf, Dmg, Egg, Elf, Gif, Gpt, Graphics, Gzip, HtmlUtf16, Html,
  Hwp3, HwpOle2, Internal, IShieldMsi, Iso9660, Java, Jpeg, Lnk, MachOUniversal, MachO, Mail, Mbr,
  Mhtml, MsCab, MsChm, MsExe, MsOle2, MsSzdd, Nullsoft, OldTar, OoxmlHwp, OoxmlPpt, OoxmlWord,
  OoxmlXl, PartHfsPlus, Pdf, Png, PosixTar, PostScript, Rar, RarSfx, Riff, Rtf, ScrEnc, Script, Sis,
  Swf, TextAscii, TextUtf16Be, TextUtf16Le, TextUtf8, Tiff, Tnef, UuEncoded, Xar, Xdp, XmlHwp,
  XmlWord, XmlXl, Xz, Zip, ZipSfx,
};

inline constexpr FileType kLastFileType = FileType::ZipSfx;

// "CL_TYPE_ZIP" gives Zip; nullopt for a name the other scanner does not have.
std::optional<FileType> fileTypeNamed(std::string_view name);
std::string_view fileTypeName(FileType type);

// The most container kinds an Intermediates key may list.
inline constexpr std::size_t kMaxIntermediates = 16;

// Whether a stream inside these containers (outermost first) is in the one a Container key
// names: the innermost, or none for Any.
bool inContainer(FileType container, std::span<const FileType> containers);
// Whether an Intermediates key's list holds for these containers, as the other scanner reads
// it: no longer than the nesting, and its kinds other than Any are the innermost containers, in
// order (an Any anywhere in it stands for no level at all).
bool intermediatesHold(std::span<const FileType> list, std::span<const FileType> containers);

}  // namespace fenru::scanner

#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/result.h"
#include "tools/scanner/clam_container.h"
#include "tools/scanner/signature.h"

namespace fenru::scanner {

// The signature databases of the other common scanner format: text databases named by their
// extension (.hdb .hsb .mdb .msb .ndb .db .ldb .fp .sfp .ign .ign2), loose or packed in the
// containers .cvd .cld .cud (a 512-byte header, then a tar archive, gzip-compressed or not).

// Whether the file name is one of this format's database or container kinds (or a kind that is
// counted as unsupported).
bool isClamDatabaseName(std::string_view name);
bool isClamContainerName(std::string_view name);
// The kinds read, for messages: ".hdb .hsb ... .cud".
std::string clamDatabaseKinds();

// Signatures named by the ignore lists: a name alone, or a name with the MD5 of its line.
struct Ignores {
  std::set<std::string> names;
  std::set<std::pair<std::string, std::string>> lines;  // name, md5 hex (lower case)
};

// A member of a container kept for later, with the ignore lists that came before it.
struct HeldMember {
  std::string name;
  std::string bytes;
  std::shared_ptr<const Ignores> ignores;
};

// Reads a container as it streams (clam_container.h): the members whose kind `now` names are
// read into `into` line by line, the ignore lists act on the members after them, and the
// others are kept in `later`. On an error `into` holds what was read before it, which the
// caller drops with the container.
Result<void> readContainerInto(const std::string& name, const ContainerBytes& bytes, const Ignores& base,
                               const std::function<bool(std::string_view kind)>& now, SignatureSet& into,
                               std::vector<HeldMember>& later, bool pua = false);

// Adds what an ignore list (.ign, .ign2) names; other kinds add nothing.
void collectIgnores(std::string_view name, std::string_view bytes, Ignores& into);

// Adds the signatures of one database file (not a container). `file` names it in messages;
// lines are counted from firstLine. A bad line becomes a diagnostic; a well-formed line of a
// kind not run here is counted in `unsupported`; lines for other engine levels are left out.
// False when the bytes are not text (said in a diagnostic; nothing of them is read): the rest
// of the same file should not be read either.
// pua: the kinds of possibly unwanted applications (.hdu .hsu .mdu .msu .ndu .ldu) are read as
// the kinds they take the form of; without it their lines are only counted.
bool readClamText(const std::string& file, std::string_view kind, std::string_view bytes,
                  const Ignores& ignores, SignatureSet& into, int firstLine = 1, bool pua = false);

// One file as it lies in a database folder, container or not: every signature and diagnostic
// it gives. A pure function of its arguments.
SignatureSet readClamDatabase(const std::string& name, std::string_view bytes, bool pua = false);

// The kind a kind of possibly unwanted applications takes the form of (".ndu" gives ".ndb");
// empty for any other kind.
std::string_view puaForm(std::string_view kind);

// The kind of a database file: its extension, lower case, with the dot (".ndb").
std::string clamKind(std::string_view name);

}  // namespace fenru::scanner

/*
 * Turns the import table of a PE32 file into one text of lower-case "dll.function" names, in the
 * order the table lists them. The work has two stages: keepImportParts marks the byte ranges that
 * will be needed, and importHashText later reads those kept bytes by address through imageBytes.
 * For each dll it fetches the name, shortens it to a stem, then walks that dll's entries and names
 * each one by its string or by its ordinal. A read that fails anywhere gives nullopt for the whole
 * file, since a shortened list would hash like a different set of imports. The counts and lengths
 * come from the file itself, so fixed limits bound every loop over them.
 */
#include "tools/scanner/pe_imports.h"

#include <algorithm>
#include <cctype>

namespace fenru::scanner {

namespace {

// Functions of winsock and oleaut32 by ordinal: their names in an import hash, as the other
// scanner gives them to imports by ordinal alone (every other ordinal is "ordN").

constexpr OrdinalName kWinsock[] = {
    {1, "accept"}, {2, "bind"}, {3, "closesocket"}, {4, "connect"}, {5, "getpeername"},
    {6, "getsockname"}, {7, "getsockopt"}, {8, "htonl"}, {9, "htons"}, {10, "ioctlsocket"},
    {11, "inet_addr"}, {12, "inet_ntoa"}, {13, "listen"}, {14, "ntohl"}, {15, "ntohs"},
    {16, "recv"}, {17, "recvfrom"}, {18, "select"}, {19, "send"}, {20, "sendto"},
    {21, "setsockopt"}, {22, "shutdown"}, {23, "socket"}, {24, "getaddrinfow"},
    {25, "getnameinfow"}, {26, "wsapsetpostroutine"}, {27, "freeaddrinfow"},
    {28, "wpucompleteoverlappedrequest"}, {29, "wsaaccept"}, {30, "wsaaddresstostringa"},
    {31, "wsaaddresstostringw"}, {32, "wsacloseevent"}, {33, "wsaconnect"}, {34, "wsacreateevent"},
    {35, "wsaduplicatesocketa"}, {36, "wsaduplicatesocketw"}, {37, "wsaenumnamespaceprovidersa"},
    {38, "wsaenumnamespaceprovidersw"}, {39, "wsaenumnetworkevents"}, {40, "wsaenumprotocolsa"},
    {41, "wsaenumprotocolsw"}, {42, "wsaeventselect"}, {43, "wsagetoverlappedresult"},
    {44, "wsagetqosbyname"}, {45, "wsagetserviceclassinfoa"}, {46, "wsagetserviceclassinfow"},
    {47, "wsagetserviceclassnamebyclassida"}, {48, "wsagetserviceclassnamebyclassidw"},
    {49, "wsahtonl"}, {50, "wsahtons"}, {51, "gethostbyaddr"}, {52, "gethostbyname"},
    {53, "getprotobyname"}, {54, "getprotobynumber"}, {55, "getservbyname"}, {56, "getservbyport"},
    {57, "gethostname"}, {58, "wsainstallserviceclassa"}, {59, "wsainstallserviceclassw"},
    {60, "wsaioctl"}, {61, "wsajoinleaf"}, {62, "wsalookupservicebegina"},
    {63, "wsalookupservicebeginw"}, {64, "wsalookupserviceend"}, {65, "wsalookupservicenexta"},
    {66, "wsalookupservicenextw"}, {67, "wsanspioctl"}, {68, "wsantohl"}, {69, "wsantohs"},
    {70, "wsaproviderconfigchange"}, {71, "wsarecv"}, {72, "wsarecvdisconnect"},
    {73, "wsarecvfrom"}, {74, "wsaremoveserviceclass"}, {75, "wsaresetevent"}, {76, "wsasend"},
    {77, "wsasenddisconnect"}, {78, "wsasendto"}, {79, "wsasetevent"}, {80, "wsasetservicea"},
    {81, "wsasetservicew"}, {82, "wsasocketa"}, {83, "wsasocketw"}, {84, "wsastringtoaddressa"},
    {85, "wsastringtoaddressw"}, {86, "wsawaitformultipleevents"}, {87, "wscdeinstallprovider"},
    {88, "wscenablensprovider"}, {89, "wscenumprotocols"}, {90, "wscgetproviderpath"},
    {91, "wscinstallnamespace"}, {92, "wscinstallprovider"}, {93, "wscuninstallnamespace"},
    {94, "wscupdateprovider"}, {95, "wscwritenamespaceorder"}, {96, "wscwriteproviderorder"},
    {97, "freeaddrinfo"}, {98, "getaddrinfo"}, {99, "getnameinfo"}, {101, "wsaasyncselect"},
    {102, "wsaasyncgethostbyaddr"}, {103, "wsaasyncgethostbyname"},
    {104, "wsaasyncgetprotobynumber"}, {105, "wsaasyncgetprotobyname"},
    {106, "wsaasyncgetservbyport"}, {107, "wsaasyncgetservbyname"}, {108, "wsacancelasyncrequest"},
    {109, "wsasetblockinghook"}, {110, "wsaunhookblockinghook"}, {111, "wsagetlasterror"},
    {112, "wsasetlasterror"}, {113, "wsacancelblockingcall"}, {114, "wsaisblocking"},
    {115, "wsastartup"}, {116, "wsacleanup"}, {151, "__wsafdisset"}, {500, "wep"},
};

// Some ordinals have no entry (1, 302 and 320, for example), so the table has to be searched and
// cannot be indexed. The names are in lower case like those nameAt reads from the file, which
// keeps the joined text in one case.
constexpr OrdinalName kOleAut32[] = {
    {2, "sysallocstring"}, {3, "sysreallocstring"}, {4, "sysallocstringlen"},
    {5, "sysreallocstringlen"}, {6, "sysfreestring"}, {7, "sysstringlen"}, {8, "variantinit"},
    {9, "variantclear"}, {10, "variantcopy"}, {11, "variantcopyind"}, {12, "variantchangetype"},
    {13, "varianttimetodosdatetime"}, {14, "dosdatetimetovarianttime"}, {15, "safearraycreate"},
    {16, "safearraydestroy"}, {17, "safearraygetdim"}, {18, "safearraygetelemsize"},
    {19, "safearraygetubound"}, {20, "safearraygetlbound"}, {21, "safearraylock"},
    {22, "safearrayunlock"}, {23, "safearrayaccessdata"}, {24, "safearrayunaccessdata"},
    {25, "safearraygetelement"}, {26, "safearrayputelement"}, {27, "safearraycopy"},
    {28, "dispgetparam"}, {29, "dispgetidsofnames"}, {30, "dispinvoke"}, {31, "createdisptypeinfo"},
    {32, "createstddispatch"}, {33, "registeractiveobject"}, {34, "revokeactiveobject"},
    {35, "getactiveobject"}, {36, "safearrayallocdescriptor"}, {37, "safearrayallocdata"},
    {38, "safearraydestroydescriptor"}, {39, "safearraydestroydata"}, {40, "safearrayredim"},
    {41, "safearrayallocdescriptorex"}, {42, "safearraycreateex"}, {43, "safearraycreatevectorex"},
    {44, "safearraysetrecordinfo"}, {45, "safearraygetrecordinfo"}, {46, "varparsenumfromstr"},
    {47, "varnumfromparsenum"}, {48, "vari2fromui1"}, {49, "vari2fromi4"}, {50, "vari2fromr4"},
    {51, "vari2fromr8"}, {52, "vari2fromcy"}, {53, "vari2fromdate"}, {54, "vari2fromstr"},
    {55, "vari2fromdisp"}, {56, "vari2frombool"}, {57, "safearraysetiid"}, {58, "vari4fromui1"},
    {59, "vari4fromi2"}, {60, "vari4fromr4"}, {61, "vari4fromr8"}, {62, "vari4fromcy"},
    {63, "vari4fromdate"}, {64, "vari4fromstr"}, {65, "vari4fromdisp"}, {66, "vari4frombool"},
    {67, "safearraygetiid"}, {68, "varr4fromui1"}, {69, "varr4fromi2"}, {70, "varr4fromi4"},
    {71, "varr4fromr8"}, {72, "varr4fromcy"}, {73, "varr4fromdate"}, {74, "varr4fromstr"},
    {75, "varr4fromdisp"}, {76, "varr4frombool"}, {77, "safearraygetvartype"}, {78, "varr8fromui1"},
    {79, "varr8fromi2"}, {80, "varr8fromi4"}, {81, "varr8fromr4"}, {82, "varr8fromcy"},
    {83, "varr8fromdate"}, {84, "varr8fromstr"}, {85, "varr8fromdisp"}, {86, "varr8frombool"},
    {87, "varformat"}, {88, "vardatefromui1"}, {89, "vardatefromi2"}, {90, "vardatefromi4"},
    {91, "vardatefromr4"}, {92, "vardatefromr8"}, {93, "vardatefromcy"}, {94, "vardatefromstr"},
    {95, "vardatefromdisp"}, {96, "vardatefrombool"}, {97, "varformatdatetime"},
    {98, "varcyfromui1"}, {99, "varcyfromi2"}, {100, "varcyfromi4"}, {101, "varcyfromr4"},
    {102, "varcyfromr8"}, {103, "varcyfromdate"}, {104, "varcyfromstr"}, {105, "varcyfromdisp"},
    {106, "varcyfrombool"}, {107, "varformatnumber"}, {108, "varbstrfromui1"},
    {109, "varbstrfromi2"}, {110, "varbstrfromi4"}, {111, "varbstrfromr4"}, {112, "varbstrfromr8"},
    {113, "varbstrfromcy"}, {114, "varbstrfromdate"}, {115, "varbstrfromdisp"},
    {116, "varbstrfrombool"}, {117, "varformatpercent"}, {118, "varboolfromui1"},
    {119, "varboolfromi2"}, {120, "varboolfromi4"}, {121, "varboolfromr4"}, {122, "varboolfromr8"},
    {123, "varboolfromdate"}, {124, "varboolfromcy"}, {125, "varboolfromstr"},
    {126, "varboolfromdisp"}, {127, "varformatcurrency"}, {128, "varweekdayname"},
    {129, "varmonthname"}, {130, "varui1fromi2"}, {131, "varui1fromi4"}, {132, "varui1fromr4"},
    {133, "varui1fromr8"}, {134, "varui1fromcy"}, {135, "varui1fromdate"}, {136, "varui1fromstr"},
    {137, "varui1fromdisp"}, {138, "varui1frombool"}, {139, "varformatfromtokens"},
    {140, "vartokenizeformatstring"}, {141, "varadd"}, {142, "varand"}, {143, "vardiv"},
    {144, "dllcanunloadnow"}, {145, "dllgetclassobject"}, {146, "dispcallfunc"},
    {147, "variantchangetypeex"}, {148, "safearrayptrofindex"}, {149, "sysstringbytelen"},
    {150, "sysallocstringbytelen"}, {151, "dllregisterserver"}, {152, "vareqv"}, {153, "varidiv"},
    {154, "varimp"}, {155, "varmod"}, {156, "varmul"}, {157, "varor"}, {158, "varpow"},
    {159, "varsub"}, {160, "createtypelib"}, {161, "loadtypelib"}, {162, "loadregtypelib"},
    {163, "registertypelib"}, {164, "querypathofregtypelib"}, {165, "lhashvalofnamesys"},
    {166, "lhashvalofnamesysa"}, {167, "varxor"}, {168, "varabs"}, {169, "varfix"},
    {170, "oabuildversion"}, {171, "clearcustdata"}, {172, "varint"}, {173, "varneg"},
    {174, "varnot"}, {175, "varround"}, {176, "varcmp"}, {177, "vardecadd"}, {178, "vardecdiv"},
    {179, "vardecmul"}, {180, "createtypelib2"}, {181, "vardecsub"}, {182, "vardecabs"},
    {183, "loadtypelibex"}, {184, "systemtimetovarianttime"}, {185, "varianttimetosystemtime"},
    {186, "unregistertypelib"}, {187, "vardecfix"}, {188, "vardecint"}, {189, "vardecneg"},
    {190, "vardecfromui1"}, {191, "vardecfromi2"}, {192, "vardecfromi4"}, {193, "vardecfromr4"},
    {194, "vardecfromr8"}, {195, "vardecfromdate"}, {196, "vardecfromcy"}, {197, "vardecfromstr"},
    {198, "vardecfromdisp"}, {199, "vardecfrombool"}, {200, "geterrorinfo"}, {201, "seterrorinfo"},
    {202, "createerrorinfo"}, {203, "vardecround"}, {204, "vardeccmp"}, {205, "vari2fromi1"},
    {206, "vari2fromui2"}, {207, "vari2fromui4"}, {208, "vari2fromdec"}, {209, "vari4fromi1"},
    {210, "vari4fromui2"}, {211, "vari4fromui4"}, {212, "vari4fromdec"}, {213, "varr4fromi1"},
    {214, "varr4fromui2"}, {215, "varr4fromui4"}, {216, "varr4fromdec"}, {217, "varr8fromi1"},
    {218, "varr8fromui2"}, {219, "varr8fromui4"}, {220, "varr8fromdec"}, {221, "vardatefromi1"},
    {222, "vardatefromui2"}, {223, "vardatefromui4"}, {224, "vardatefromdec"}, {225, "varcyfromi1"},
    {226, "varcyfromui2"}, {227, "varcyfromui4"}, {228, "varcyfromdec"}, {229, "varbstrfromi1"},
    {230, "varbstrfromui2"}, {231, "varbstrfromui4"}, {232, "varbstrfromdec"},
    {233, "varboolfromi1"}, {234, "varboolfromui2"}, {235, "varboolfromui4"},
    {236, "varboolfromdec"}, {237, "varui1fromi1"}, {238, "varui1fromui2"}, {239, "varui1fromui4"},
    {240, "varui1fromdec"}, {241, "vardecfromi1"}, {242, "vardecfromui2"}, {243, "vardecfromui4"},
    {244, "vari1fromui1"}, {245, "vari1fromi2"}, {246, "vari1fromi4"}, {247, "vari1fromr4"},
    {248, "vari1fromr8"}, {249, "vari1fromdate"}, {250, "vari1fromcy"}, {251, "vari1fromstr"},
    {252, "vari1fromdisp"}, {253, "vari1frombool"}, {254, "vari1fromui2"}, {255, "vari1fromui4"},
    {256, "vari1fromdec"}, {257, "varui2fromui1"}, {258, "varui2fromi2"}, {259, "varui2fromi4"},
    {260, "varui2fromr4"}, {261, "varui2fromr8"}, {262, "varui2fromdate"}, {263, "varui2fromcy"},
    {264, "varui2fromstr"}, {265, "varui2fromdisp"}, {266, "varui2frombool"}, {267, "varui2fromi1"},
    {268, "varui2fromui4"}, {269, "varui2fromdec"}, {270, "varui4fromui1"}, {271, "varui4fromi2"},
    {272, "varui4fromi4"}, {273, "varui4fromr4"}, {274, "varui4fromr8"}, {275, "varui4fromdate"},
    {276, "varui4fromcy"}, {277, "varui4fromstr"}, {278, "varui4fromdisp"}, {279, "varui4frombool"},
    {280, "varui4fromi1"}, {281, "varui4fromui2"}, {282, "varui4fromdec"}, {283, "bstr_usersize"},
    {284, "bstr_usermarshal"}, {285, "bstr_userunmarshal"}, {286, "bstr_userfree"},
    {287, "variant_usersize"}, {288, "variant_usermarshal"}, {289, "variant_userunmarshal"},
    {290, "variant_userfree"}, {291, "lpsafearray_usersize"}, {292, "lpsafearray_usermarshal"},
    {293, "lpsafearray_userunmarshal"}, {294, "lpsafearray_userfree"}, {295, "lpsafearray_size"},
    {296, "lpsafearray_marshal"}, {297, "lpsafearray_unmarshal"}, {298, "vardeccmpr8"},
    {299, "varcyadd"}, {300, "dllunregisterserver"}, {301, "oacreatetypelib2"}, {303, "varcymul"},
    {304, "varcymuli4"}, {305, "varcysub"}, {306, "varcyabs"}, {307, "varcyfix"}, {308, "varcyint"},
    {309, "varcyneg"}, {310, "varcyround"}, {311, "varcycmp"}, {312, "varcycmpr8"},
    {313, "varbstrcat"}, {314, "varbstrcmp"}, {315, "varr8pow"}, {316, "varr4cmpr8"},
    {317, "varr8round"}, {318, "varcat"}, {319, "vardatefromudateex"},
    {322, "getrecordinfofromguids"}, {323, "getrecordinfofromtypeinfo"},
    {325, "setvarconversionlocalesetting"}, {326, "getvarconversionlocalesetting"},
    {327, "setoanocache"}, {329, "varcymuli8"}, {330, "vardatefromudate"},
    {331, "varudatefromdate"}, {332, "getaltmonthnames"}, {333, "vari8fromui1"},
    {334, "vari8fromi2"}, {335, "vari8fromr4"}, {336, "vari8fromr8"}, {337, "vari8fromcy"},
    {338, "vari8fromdate"}, {339, "vari8fromstr"}, {340, "vari8fromdisp"}, {341, "vari8frombool"},
    {342, "vari8fromi1"}, {343, "vari8fromui2"}, {344, "vari8fromui4"}, {345, "vari8fromdec"},
    {346, "vari2fromi8"}, {347, "vari2fromui8"}, {348, "vari4fromi8"}, {349, "vari4fromui8"},
    {360, "varr4fromi8"}, {361, "varr4fromui8"}, {362, "varr8fromi8"}, {363, "varr8fromui8"},
    {364, "vardatefromi8"}, {365, "vardatefromui8"}, {366, "varcyfromi8"}, {367, "varcyfromui8"},
    {368, "varbstrfromi8"}, {369, "varbstrfromui8"}, {370, "varboolfromi8"},
    {371, "varboolfromui8"}, {372, "varui1fromi8"}, {373, "varui1fromui8"}, {374, "vardecfromi8"},
    {375, "vardecfromui8"}, {376, "vari1fromi8"}, {377, "vari1fromui8"}, {378, "varui2fromi8"},
    {379, "varui2fromui8"}, {401, "oleloadpictureex"}, {402, "oleloadpicturefileex"},
    {411, "safearraycreatevector"}, {412, "safearraycopydata"}, {413, "vectorfrombstr"},
    {414, "bstrfromvector"}, {415, "oleicontocursor"}, {416, "olecreatepropertyframeindirect"},
    {417, "olecreatepropertyframe"}, {418, "oleloadpicture"}, {419, "olecreatepictureindirect"},
    {420, "olecreatefontindirect"}, {421, "oletranslatecolor"}, {422, "oleloadpicturefile"},
    {423, "olesavepicturefile"}, {424, "oleloadpicturepath"}, {425, "varui4fromi8"},
    {426, "varui4fromui8"}, {427, "vari8fromui8"}, {428, "varui8fromi8"}, {429, "varui8fromui1"},
    {430, "varui8fromi2"}, {431, "varui8fromr4"}, {432, "varui8fromr8"}, {433, "varui8fromcy"},
    {434, "varui8fromdate"}, {435, "varui8fromstr"}, {436, "varui8fromdisp"},
    {437, "varui8frombool"}, {438, "varui8fromi1"}, {439, "varui8fromui2"}, {440, "varui8fromui4"},
    {441, "varui8fromdec"}, {442, "registertypelibforuser"}, {443, "unregistertypelibforuser"},
};

// Tested after each name is added, so the text can run past this by one entry before it is given
// up. Each entry adds at least a dot, and a comma after the first, so this also ends the whole
// walk after about 524,000 entries, far below what the two limits on descriptors and thunks would
// allow together.
constexpr std::size_t kMaxText = 1u << 20;       // the joined names
// A longer name is cut to this many bytes and still used; it does not make the file fail.
constexpr std::size_t kMaxName = 256;            // one dll's or function's name
// The table's size field is 32 bits wide and could claim over 200 million descriptors. Those past
// this limit are left out, and the text of the earlier ones still counts.
constexpr std::size_t kMaxDescriptors = 4096;
// Reaching this ends the current dll only; the walk goes on with the next descriptor.
constexpr std::size_t kMaxThunks = 65536;        // per dll

// Reads n bytes, lowest first, as one number: the bytes 34 12 give 0x12 and then 0x1234. There is
// no bounds check, so the caller must pass a span that holds at + n bytes; n above 8 would lose
// the high ones.
std::uint64_t le(std::span<const std::uint8_t> b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + std::size_t(i)];
  return v;
}

// A NUL-ended name at an address, lower case; nullopt when it is not all there.
std::optional<std::string> nameAt(const PeLayout& pe, const PeParts& parts, std::uint64_t rva) {
  // The name is fetched a byte at a time, so that only the bytes up to its NUL have to be there.
  // Asking for kMaxName bytes at once would demand bytes behind a short name that lies at the end
  // of a section.
  std::string out;
  for (std::uint64_t i = 0; i < kMaxName; ++i) {
    auto b = imageBytes(pe, parts, rva + i, 1);
    if (!b) return std::nullopt;
    // A NUL in the first place gives an empty name, which is a result and not a failure.
    if ((*b)[0] == 0) return out;
    // The byte is unsigned, so tolower gets a value from 0 to 255; a negative char would be
    // outside what it accepts.
    out += char(std::tolower((*b)[0]));
  }
  // Reached only after kMaxName bytes without a NUL.
  return out;
}

// Cuts at the earliest of the three extensions, wherever it stands: "a.sys.dll" has ".sys" at 1
// and ".dll" at 5 and becomes "a". A name with none of them, such as "winspool.drv", stays whole.
// The search minds case, so the name must already be in lower case, as nameAt returns it.
std::string dllStem(std::string dll) {
  std::size_t cut = std::string::npos;
  // find gives npos for an extension that is absent; npos is the largest size_t, so min drops it
  // whenever another extension was found.
  for (const char* ext : {".dll", ".ocx", ".sys"}) cut = std::min(cut, dll.find(ext));
  if (cut != std::string::npos) dll.resize(cut);
  return dll;
}

// Expects the stem from dllStem, not the full dll name: "ws2_32.dll" would match no table. With
// "oleaut32" the ordinal 2 gives "sysallocstring"; with "ws2_32" the ordinal 100, which has no
// entry, gives "ord100"; with "kernel32" each ordinal gives the "ordN" form.
std::string byOrdinal(const std::string& dll, std::uint64_t ordinal) {
  auto look = [&](std::span<const OrdinalName> table) -> std::optional<std::string> {
    // A linear search, so the tables need not be sorted. The stored ordinal is widened for the
    // comparison, so a number above 65535 matches nothing.
    auto it = std::find_if(table.begin(), table.end(), [&](const OrdinalName& o) { return o.ordinal == ordinal; });
    if (it == table.end()) return std::nullopt;
    return std::string(it->name);
  };
  std::optional<std::string> name;
  // Both winsock dlls share one table, so an ordinal gets the same name whichever of the two it is
  // imported from.
  if (dll == "ws2_32" || dll == "wsock32") name = look(kWinsock);
  else if (dll == "oleaut32") name = look(kOleAut32);
  return name ? *name : "ord" + std::to_string(ordinal);
}

}  // namespace

// Has to do its work before importHashText is called, which can read only what was kept. It turns
// away the same files as that function does, so nothing is held for a file that will have no text.
void keepImportParts(const PeLayout& pe, PeParts& parts) {
  const auto dir = pe.directory(PeLayout::kImports);
  // The other scanner hashes the imports of PE32 files only when it scans (its signature tool
  // takes PE32+ too).
  if (!pe.valid || pe.plus || dir.rva == 0) return;
  // The names may lie in any section: all of them, unless that is too much.
  std::uint64_t all = pe.headerSize;
  // Sections that overlap in the file are counted once each, so the sum can exceed the bytes
  // really needed. At most 65535 sections of a few gigabytes each stay far below the range of 64
  // bits.
  for (const auto& s : pe.sections) all += s.size;
  // For a file this large only the import table's own address is handed on. If the names lie where
  // nothing was kept, importHashText returns nullopt for it.
  if (all > 2 * PeParts::kMaxPart) return parts.keepSectionOf(pe, dir.rva);
  // The headers are kept too because PeLayout::offsetOf maps addresses below headerSize straight
  // to the same file offset, so a table or name may lie there.
  parts.keep(0, pe.headerSize);
  for (const auto& s : pe.sections) parts.keep(s.offset, s.offset + s.size);
}

// Two nested walks: over the descriptors, one per dll, and within each over its entries. Names are
// neither sorted nor freed of duplicates, because the order and repetition in the file are part of
// what is hashed. A readable table that imports nothing gives an empty text, which differs from
// nullopt.
std::optional<std::string> importHashText(const PeLayout& pe, const PeParts& parts) {
  const auto dir = pe.directory(PeLayout::kImports);
  if (!pe.valid || pe.plus || dir.rva == 0) return std::nullopt;
  // Entries are 4 bytes wide with the ordinal flag in bit 31 only in PE32. PE32+ uses 8 bytes and
  // bit 63, so the test on pe.plus above must stay as long as these are fixed.
  constexpr int thunk = 4;
  constexpr std::uint64_t byOrdinalBit = 1ull << 31;
  // The table's size bounds the descriptors read, as the other scanner reads them: one is
  // read only where more than its 20 bytes remain (a table of 40 bytes gives one).
  const std::size_t descriptors = std::min<std::size_t>(kMaxDescriptors, dir.size ? (dir.size - 1) / 20 : 0);
  // Sizes from 0 to 20 end here, while 21 to 40 give one descriptor and 41 gives two. The test on
  // dir.size above keeps 0 - 1 from wrapping to 4294967295.
  if (descriptors == 0) return std::nullopt;
  std::string text;
  // The walk ends at an all-zero descriptor or when the count runs out, so a table without that
  // closing descriptor is accepted.
  for (std::size_t d = 0; d < descriptors; ++d) {
    auto desc = imageBytes(pe, parts, dir.rva + 20 * d, 20);
    if (!desc) return std::nullopt;
    // The lookup table's address is at 0, the dll name's at 12 and the address table's at 16. The
    // two fields between, at 4 and 8, are not read, so the test for the end below ignores them as
    // well.
    const std::uint64_t lookup = le(*desc, 0, 4), nameRva = le(*desc, 12, 4), address = le(*desc, 16, 4);
    if (lookup == 0 && nameRva == 0 && address == 0) break;
    // The name is needed even when the dll turns out to have no entries; if it cannot be read, the
    // whole text is dropped.
    auto dll = nameAt(pe, parts, nameRva);
    if (!dll) return std::nullopt;
    // Serves both as the prefix of each function and as the key that selects an ordinal table.
    const std::string stem = dllStem(*dll);
    // The lookup table, else the address table, which holds the same before the file is loaded.
    const std::uint64_t table = lookup ? lookup : address;
    // If the lookup table is given but starts with a zero entry, the address table is not tried
    // and this dll adds nothing to the text.
    for (std::size_t k = 0; k < kMaxThunks; ++k) {
      // The sum is made in 64 bits: a table at 0xfffffffc has its second entry at 0x100000000, and
      // does not wrap round to address 0.
      auto t = imageBytes(pe, parts, table + std::uint64_t(thunk) * k, std::uint64_t(thunk));
      if (!t) return std::nullopt;
      const std::uint64_t v = le(*t, 0, thunk);
      if (v == 0) break;
      std::string function;
      if (v & byOrdinalBit) {
        // Only the low 16 bits carry the ordinal: 0x80000010 is ordinal 16, "recv" for ws2_32.
        // Bits 16 to 30 are ignored.
        function = byOrdinal(stem, v & 0xffff);
      } else {
        // The entry is the address of a 2-byte hint with the name behind it: 0x2050 puts the name
        // at 0x2052.
        auto name = nameAt(pe, parts, (v & 0x7fffffff) + 2);  // after the hint
        if (!name) return std::nullopt;
        function = std::move(*name);
      }
      // Every entry adds at least its dot, so an empty text means that this is the first one. The
      // comma therefore also separates the last function of one dll from the first of the next:
      // "ws2_32.recv,kernel32.createfilew".
      if (!text.empty()) text += ',';
      text += stem + "." + function;
      if (text.size() > kMaxText) return std::nullopt;
    }
  }
  return text;
}

}  // namespace fenru::scanner

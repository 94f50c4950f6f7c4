#include "tools/scanner/formats/tnef_reader.h"

#include <ytnef.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/scanner/shared_library.h"

namespace fenru::scanner {

namespace {

struct YtnefLibrary {
  decltype(&::TNEFInitialize) initialize;
  decltype(&::TNEFParseMemory) parseMemory;
  decltype(&::TNEFFree) free;
  decltype(&::MAPIFindProperty) findProperty;
};

const YtnefLibrary* load() {
  void* lib = openLibrary(FENRU_LIBYTNEF);
  if (!lib) return nullptr;
  static YtnefLibrary calls;
  bool ok = bindCall(lib, "TNEFInitialize", calls.initialize);
  ok = bindCall(lib, "TNEFParseMemory", calls.parseMemory) && ok;
  ok = bindCall(lib, "TNEFFree", calls.free) && ok;
  ok = bindCall(lib, "MAPIFindProperty", calls.findProperty) && ok;
  return ok ? &calls : nullptr;
}

std::string text(const variableLength* v) {
  if (!v || v == MAPI_UNDEFINED || !v->data || v->size <= 0) return "";
  std::string s(reinterpret_cast<const char*>(v->data), std::size_t(v->size));
  s.erase(std::find(s.begin(), s.end(), '\0'), s.end());
  return s;
}

}  // namespace

void readTnef(std::span<const std::uint8_t> file, PartSink& sink) {
  static const YtnefLibrary* const y = loadedOnce(&load);
  if (!y) return sink.problem("cannot load the TNEF library (libytnef)");
  TNEFStruct tnef;
  y->initialize(&tnef);
  tnef.Debug = 0;
  // The library gives up at the first attribute whose checksum is wrong, and a sender may make
  // one wrong on purpose: each is set right in a copy first. An attribute: its level, its id,
  // its length, its data, and the sum of the data's bytes.
  std::vector<BYTE> copy(file.begin(), file.end());
  for (std::size_t p = 6; p + 9 <= copy.size();) {
    const std::size_t length = copy[p + 5] | copy[p + 6] << 8 | copy[p + 7] << 16 | std::size_t(copy[p + 8]) << 24;
    if (length > copy.size() - p - 9 || copy.size() - p - 9 - length < 2) break;
    unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i) sum += copy[p + 9 + i];
    copy[p + 9 + length] = static_cast<BYTE>(sum);
    copy[p + 10 + length] = static_cast<BYTE>(sum >> 8);
    p += 11 + length;
  }
  const int r = y->parseMemory(copy.data(), long(copy.size()), &tnef);
  if (r < 0) sink.problem("damaged (TNEF error " + std::to_string(r) + ")");
  int n = 0;
  for (Attachment* a = tnef.starting_attach.next; a && !sink.finished(); a = a->next) {
    ++n;
    std::string name = text(y->findProperty(&a->MAPI, PROP_TAG(PT_STRING8, PR_ATTACH_LONG_FILENAME)));
    if (name.empty()) name = text(&a->Title);
    if (name.empty()) name = "attachment " + std::to_string(n);
    const variableLength* data = &a->FileData;
    if (!data->data || data->size <= 0) {
      // An embedded message or object: its data after the 16 bytes that name its kind.
      const variableLength* object = y->findProperty(&a->MAPI, PROP_TAG(PT_OBJECT, PR_ATTACH_DATA_OBJ));
      if (object == MAPI_UNDEFINED || !object || object->size <= 16) continue;
      sink.whole(name, {object->data + 16, std::size_t(object->size - 16)});
      continue;
    }
    sink.whole(name, {data->data, std::size_t(data->size)});
  }
  y->free(&tnef);
}

}  // namespace fenru::scanner

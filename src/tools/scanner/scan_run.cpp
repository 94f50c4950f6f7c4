#include "tools/scanner/scan_run.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "dos/drive_map.h"
#include "tools/scanner/folder_scan.h"
#include "tools/scanner/scan_output.h"
#include "tools/scanner/signature_cache.h"

namespace fenru::scanner {

namespace fs = std::filesystem;

namespace {


std::string displayOf(const dos::Resolved& r) {
  auto base = r.folder.text();
  return r.name.empty() ? base : joinDosPath(base, dos::upperCase(r.name));
}

std::uint64_t envNumber(const Environment& env, const char* name, std::uint64_t fallback) {
  auto v = env.get(name);
  if (!v || v->empty()) return fallback;
  char* end = nullptr;
  auto n = std::strtoull(v->c_str(), &end, 10);
  return end && *end == 0 ? n : fallback;
}

Limits limitsFrom(const Environment& env) {
  Limits l;
  l.maxDepth = int(envNumber(env, "FENRU_SCAN_MAX_DEPTH", std::uint64_t(l.maxDepth)));
  l.maxUnpacked = envNumber(env, "FENRU_SCAN_MAX_UNPACKED_MB", l.maxUnpacked >> 20) << 20;
  l.maxRatio = envNumber(env, "FENRU_SCAN_MAX_RATIO", l.maxRatio);
  l.maxEntries = envNumber(env, "FENRU_SCAN_MAX_FILES", l.maxEntries);
  return l;
}

std::string nowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m-%d-%Y %H:%M:%S", &tm);
  return buf;
}

// 2114 as "2,114".
std::string grouped(std::uint64_t n) {
  auto digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", s);
  return buf;
}

}  // namespace

int runScanner(const std::vector<std::string>& args, const RunContext& ctx) {
  const auto t0 = std::chrono::steady_clock::now();
  auto parsed = parseArguments(args);
  if (!parsed) {
    std::fprintf(ctx.screen, "%s\r\n%s", parsed.error().message.c_str(),
                 usageText(ctx.programName).c_str());
    return 2;
  }
  const ScanSettings& settings = *parsed;
  if (settings.help) {
    std::fputs(usageText(ctx.programName).c_str(), ctx.screen);
    return 0;
  }

  const auto drives = dos::DriveMap::fromEnvironment(ctx.env);
  const dos::Location cwd =
      dos::locate(drives, ctx.currentFolder).value_or(dos::Location{'C', {}});
  const dos::CurrentFolders folders(cwd);

  std::FILE* reportFile = nullptr;
  std::optional<FileId> reportId;
  if (settings.reportFile) {
    auto r = dos::resolve(drives, folders, *settings.reportFile);
    if (!r || r->isFolder || r->isNulDevice) {
      std::fprintf(ctx.screen, "Cannot write the report %s: %s\r\n", settings.reportFile->c_str(),
                   r ? "not a file name" : r.error().message.c_str());
      return 2;
    }
    fs::path host = r->exists ? r->host : r->host.parent_path() / dos::upperCase(r->name);
    auto f = ScanOutput::openReport(host, settings.appendReport);
    if (!f) {
      std::fprintf(ctx.screen, "%s\r\n", f.error().message.c_str());
      return 2;
    }
    reportFile = *f;
    struct stat st {};
    if (::fstat(fileno(reportFile), &st) == 0) reportId = FileId{st.st_dev, st.st_ino};
  }
  ScanOutput out(reportFile, ctx.screen, ctx.screenIsTerminal);

  std::string switchText;
  for (const auto& s : settings.switches) switchText += (switchText.empty() ? "" : " ") + s;
  out.line(ctx.programName + "  FENRU signature scanner " + kVersion);
  out.line("Date: " + nowText());
  // The scanned path as DOS names it ("C:" is the current folder of C:).
  auto target = settings.path.empty() ? Result<dos::Resolved>(Error{"no drive or path given"})
                                      : dos::resolve(drives, folders, settings.path);
  if (target && !target->exists) target = Error{"File not found"};
  out.line("Path: " + (target ? displayOf(*target) : dos::upperCase(settings.path)));
  out.line("Switches: " + (switchText.empty() ? std::string("(none)") : switchText));
  for (const auto& ignored : settings.ignored)
    out.line("Ignored argument: " + ignored + " (only the path given last is scanned)");

  ScanTotals totals;
  auto finish = [&](bool fatal) {
    if (totals.stopped) out.line("Scan stopped by the user (Esc)");
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.line("Files scanned: " + std::to_string(totals.files));
    out.line("Packed items scanned: " + std::to_string(totals.members));
    out.line("Infected: " + std::to_string(totals.infected));
    out.line("Errors: " + std::to_string(totals.errors));
    out.line("Time: " + seconds(secs));
    if (totals.infected) return 1;
    return fatal || totals.errors || totals.stopped ? 2 : 0;
  };

  const auto more = databaseFolders(ctx.env.get("FENRU_SCAN_DATABASES").value_or(""));
  auto loaded = loadDatabases(ctx.currentFolder, more, userCacheFolder(ctx.env));
  if (!loaded) {
    out.line("error: " + loaded.error().message);
    ++totals.errors;
    return finish(true);
  }
  const auto& sigs = loaded->db.signatures();
  for (const auto& p : loaded->problems) {
    out.line("error: " + p);
    ++totals.errors;
  }
  for (const auto& d : sigs.diagnostics) {
    if (d.line == 0)
      out.line("Database " + d.file + ": " + d.message);
    else
      out.line("Database " + d.file + " line " + std::to_string(d.line) + ": " + d.message +
               " - line skipped");
    ++totals.errors;
  }
  if (!sigs.unsupported.empty()) {
    std::uint64_t all = 0;
    std::string kinds;
    for (const auto& u : sigs.unsupported) {
      all += u.count;
      kinds += (kinds.empty() ? "" : ", ") + u.kind + " " + grouped(u.count);
    }
    // Exact on the screen; the report keeps commas out of its items.
    const auto text = grouped(all) + " signatures of unsupported kinds skipped: " + kinds;
    if (reportFile) std::fprintf(reportFile, "%s\r\n", reportSafe(text).c_str());
    std::fprintf(ctx.screen, "%s\r\n", text.c_str());
  }
  out.line("Signatures: " + std::to_string(loaded->db.signatureCount()) + " from " +
           std::to_string(sigs.databaseFiles) + " database files");
  if (!loaded->cacheNote.empty())
    out.screenLine("Note: signature cache not saved (" + loaded->cacheNote + ")");

  if (!target) {
    out.line((settings.path.empty() ? "" : dos::upperCase(settings.path) + "  ") + "error: " +
             target.error().message);
    ++totals.errors;
    return finish(true);
  }

  ScanPlaces places;
  std::error_code ec;
  places.root = fs::canonical(target->host, ec);
  if (ec) places.root = target->host;
  places.report = reportId;
  places.quarantine = ctx.scannerFolder / kQuarantineFolder;
  if (auto q = dos::locate(drives, ctx.scannerFolder))
    places.quarantineDisplay = joinDosPath(q->text(), kQuarantineFolder);
  else
    places.quarantineDisplay = places.quarantine.string();

  StreamMatcher matcher(loaded->db);
  ItemScanner items(matcher, settings.unpacking, limitsFrom(ctx.env), settings.allMatches,
                    ctx.stopRequested);
  FolderScan walk(items, out, settings, places, ctx.stopRequested);
  ctx.scanStarts();
  walk.scan(target->host, displayOf(*target));
  const auto dbErrors = totals.errors;
  totals = walk.totals();
  totals.errors += dbErrors;
  int status = finish(false);
  if (out.reportFailed()) {
    out.screenLine("error: the report could not be written in full");
    return status == 1 ? 1 : 2;
  }
  return status;
}

}  // namespace fenru::scanner

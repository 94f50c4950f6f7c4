#include "tools/scanner/scan_run.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <cstdlib>
#include <ctime>

#include "dos/drive_map.h"
#include "tools/scanner/folder_scan.h"
#include "tools/scanner/quarantine.h"
#include "tools/scanner/scan_output.h"
#include "tools/scanner/shared_library.h"
#include "tools/scanner/signature_cache.h"

namespace fenru::scanner {

namespace fs = std::filesystem;

namespace {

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
  l.maxRegexBytes = envNumber(env, "FENRU_SCAN_MAX_REGEX_MB", l.maxRegexBytes >> 20) << 20;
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

// FENRU's drive map is there when any drive is mapped; without it C: would only be HOME.
bool hasDriveMap(const Environment& env) {
  for (const auto& [name, value] : env.entries())
    if (name.rfind("FENRU_DRIVE_", 0) == 0 && name.size() == 13) return true;
  return false;
}

// A DOS path with the host's names as they are, as the walk names what lies below it.
std::string longText(const dos::Location& loc) {
  std::string s{char(std::toupper(static_cast<unsigned char>(loc.drive))), ':', '\\'};
  for (std::size_t i = 0; i < loc.dirs.size(); ++i) s += (i ? "\\" : "") + loc.dirs[i];
  return s;
}

bool hasDrive(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

// What the scan or the report names: a host path, and how the report shows it.
struct Target {
  fs::path host;
  std::string display;
  bool exists = false;
  bool isFolder = false;
  std::string name;  // last component, for a new file
  bool dos = false;  // resolved through the drive map
};

class Places {
 public:
  Places(const RunContext& ctx)
      : ctx_(ctx),
        mapped_(hasDriveMap(ctx.env)),
        drives_(dos::DriveMap::fromEnvironment(ctx.env)),
        cwd_(dos::locate(drives_, ctx.currentFolder)),
        folders_(cwd_.value_or(dos::Location{'C', {}})) {}

  // A DOS path has a drive letter or a backslash, or (under the drive map) is a relative
  // name that is not there on the host as written; anything else is a host path.
  Result<Target> resolve(const std::string& path, bool forWriting) const {
    const bool dos = hasDrive(path) || path.find('\\') != std::string::npos ||
                     (mapped_ && cwd_ && path[0] != '/' &&
                      (forWriting || !fs::exists(fs::symlink_status(ctx_.currentFolder / path))));
    if (dos) return resolveDos(path);
    fs::path host = fs::path(path).is_absolute() ? fs::path(path) : ctx_.currentFolder / path;
    host = host.lexically_normal();
    if (host.has_parent_path() && !host.has_filename()) host = host.parent_path();
    Target p;
    p.host = host;
    p.name = host.filename().string();
    struct stat st {};
    p.exists = ::stat(host.c_str(), &st) == 0;
    p.isFolder = p.exists && S_ISDIR(st.st_mode);
    p.display = displayOf(host);
    return p;
  }

  // How the report names a host path: its DOS path when it lies on a mapped drive.
  std::string displayOf(const fs::path& host) const {
    if (mapped_) {
      if (auto loc = dos::locate(drives_, host)) return longText(*loc);
      if (host.has_parent_path())
        if (auto loc = dos::locate(drives_, host.parent_path()))
          return joinDosPath(longText(*loc), host.filename().string());
    }
    return host.string();
  }

 private:
  // Long names, as a DOS box shows them to a 32-bit program: each component matched in any
  // letter case, nothing cut to 8.3.
  std::optional<Target> resolveLong(const std::string& path) const {
    std::string rest = path;
    dos::Location loc = folders_.current();
    if (hasDrive(path)) {
      rest = path.substr(2);
      loc = folders_.of(char(std::toupper(static_cast<unsigned char>(path[0]))));
    }
    if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) loc.dirs.clear();
    auto root = dos::hostFolder(drives_, dos::Location{loc.drive, {}});
    if (!root) return std::nullopt;
    std::string part;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
      if (i < rest.size() && rest[i] != '\\' && rest[i] != '/') {
        part += rest[i];
        continue;
      }
      if (part == "..") {
        if (!loc.dirs.empty()) loc.dirs.pop_back();
      } else if (!part.empty() && part != ".") {
        auto here = dos::hostFolder(drives_, loc);
        auto found = here ? dos::findEntry(*here, part) : std::nullopt;
        if (!found) return std::nullopt;
        loc.dirs.push_back(*found);
      }
      part.clear();
    }
    Target t;
    t.dos = true;
    t.host = *dos::hostFolder(drives_, loc);
    struct stat st {};
    t.exists = ::stat(t.host.c_str(), &st) == 0;
    t.isFolder = t.exists && S_ISDIR(st.st_mode);
    t.name = loc.dirs.empty() ? "" : loc.dirs.back();
    t.display = longText(loc);
    return t;
  }

  Result<Target> resolveDos(const std::string& path) const {
    auto r = dos::resolve(drives_, folders_, path);
    if (!r || !r->exists)
      if (auto t = resolveLong(path); t && t->exists) return *t;
    if (!r) return r.error();
    Target p;
    p.dos = true;
    p.host = r->host;
    p.exists = r->exists;
    p.isFolder = r->isFolder;
    p.name = r->name;
    auto base = longText(r->folder);
    p.display = r->name.empty() ? base : joinDosPath(base, r->exists ? r->name : dos::upperCase(r->name));
    if (r->isNulDevice) p.name.clear();
    return p;
  }

  const RunContext& ctx_;
  bool mapped_;
  dos::DriveMap drives_;
  std::optional<dos::Location> cwd_;
  dos::CurrentFolders folders_;
};

// The databases, loaded at most once: at the start, or by the first scanning thread that must
// read a file.
class LazyDatabases {
 public:
  explicit LazyDatabases(const PlannedDatabases& planned) : planned_(planned) {}
  ~LazyDatabases() {
    if (ahead_.joinable()) ahead_.join();
  }
  // Loads them on a thread of their own from now on, while the walk starts.
  void loadAhead() {
    ahead_ = std::thread([this] {
      try {
        (void)get();
      } catch (...) {  // out of memory: the first file that needs them tries again, and says so
      }
    });
  }
  // The load begun ahead has ended (it may have had to compile and write the cache).
  void settle() {
    if (ahead_.joinable()) ahead_.join();
  }
  Result<const CompiledDatabase*> get() {
    std::call_once(once_, [&] {
      result_.emplace(loadPlanned(planned_));
      done_ = true;
    });
    if (!*result_) return result_->error();
    return &(*result_)->db;
  }
  // What was loaded, once loaded; asked on the calling thread only after the scan has drained.
  const LoadedDatabases* loaded() const {
    return done_ && *result_ ? &**result_ : nullptr;
  }

 private:
  const PlannedDatabases& planned_;
  std::once_flag once_;
  std::optional<Result<LoadedDatabases>> result_;
  std::atomic<bool> done_{false};
  std::thread ahead_;
};

Quarantine quarantineOf(const RunContext& ctx, const Places& places) {
  const fs::path folder = ctx.scannerFolder / kQuarantineFolder;
  return Quarantine(folder, places.displayOf(folder));
}

int restoreRun(const ScanSettings& settings, const RunContext& ctx, const Places& places) {
  Quarantine q = quarantineOf(ctx, places);
  auto say = [&](const std::string& text) {
    std::fprintf(ctx.screen, "%s\r\n", validUtf8(text).c_str());
  };
  if (settings.restore->empty()) {
    auto all = q.entries();
    if (!all) {
      say("error: " + all.error().message);
      return 2;
    }
    say(std::to_string(all->size()) + " file(s) in " + q.display());
    for (const auto& e : *all)
      say(e.name + "  from " + e.dosPath + "  " + e.signature + "  " + e.date);
    return 0;
  }
  auto done = q.restore(*settings.restore);
  if (!done) {
    say("error: " + done.error().message);
    return 2;
  }
  say(joinDosPath(q.display(), done->name) + "  restored to " + done->dosPath);
  return 0;
}

}  // namespace

int runScanner(const std::vector<std::string>& args, const RunContext& ctx) {
  const auto t0 = std::chrono::steady_clock::now();
  struct timespec wall {};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  const std::int64_t runStartNs = std::int64_t(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec;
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
  if (settings.version) {
    std::fprintf(ctx.screen, "%s  FENRU signature scanner %s\r\n", ctx.programName.c_str(), kVersion);
    return 0;
  }
  const Places places(ctx);
  if (settings.restore) return restoreRun(settings, ctx, places);

  // What the run needs of its databases is settled first: their load is the longest part of the
  // start, and it may go on beside the rest. What goes wrong is said in its turn below.
  auto target = settings.path.empty() ? Result<Target>(Error{"no drive or path given"})
                                      : places.resolve(settings.path, false);
  if (target && !target->exists) target = Error{"File not found"};
  // The databases lie in the current folder; run as a Linux command from elsewhere, beside
  // the scanner.
  fs::path dbFolder = ctx.currentFolder;
  auto hasDatabases = [](const fs::path& dir) {
    std::error_code e;
    for (fs::directory_iterator it(dir, e), end; !e && it != end; it.increment(e))
      if (dos::upperCase(it->path().extension().string()) == ".AVC") return true;
    return false;
  };
  if (!hasDatabases(dbFolder) && hasDatabases(ctx.scannerFolder)) dbFolder = ctx.scannerFolder;
  const auto more = databaseFolders(ctx.env.get("FENRU_SCAN_DATABASES").value_or(""));
  auto planned = planDatabases(dbFolder, more, userCacheFolder(ctx.env));
  const bool cleanRecord = ctx.env.get("FENRU_SCAN_CLEAN_CACHE").value_or("1") != "0";
  std::optional<LazyDatabases> databases;
  // With the record of clean files, what the start shows comes from the compiled cache's header
  // and the databases are loaded only once a file must be read.
  std::optional<DatabaseSummary> summary;
  const Limits limits = limitsFrom(ctx.env);
  std::optional<CleanCache> clean;
  if (planned) {
    databases.emplace(*planned);
    if (target) summary = cachedSummary(*planned);
    if (target && cleanRecord)
      clean = CleanCache::open(cleanCacheFile(dbFolder, userCacheFolder(ctx.env)), planned->digest,
                               unpackingProfile(settings.unpacking, limits), runStartNs, settings.allMatches);
    // Without the record every file is read: the databases are loaded beside the start of the
    // walk. With it, only once a file it does not know must be read (or at once, when it knows
    // none).
    if (summary && (!cleanRecord || clean->empty())) databases->loadAhead();
  }

  std::optional<ReportFile> report;
  if (settings.reportFile) {
    auto r = places.resolve(*settings.reportFile, true);
    if (!r || r->isFolder || r->name.empty()) {
      std::fprintf(ctx.screen, "Cannot write the report %s: %s\r\n", settings.reportFile->c_str(),
                   r ? "not a file name" : r.error().message.c_str());
      return 2;
    }
    // A new report in a DOS folder gets its DOS name.
    fs::path host = r->exists || !r->dos ? r->host : r->host.parent_path() / dos::upperCase(r->name);
    auto f = ScanOutput::openReport(host, settings.appendReport);
    if (!f) {
      std::fprintf(ctx.screen, "%s\r\n", f.error().message.c_str());
      return 2;
    }
    report = *f;
  }
  std::vector<FileId> reportIds;
  if (report) {
    struct stat st {};
    if (::fstat(::fileno(report->file), &st) == 0) reportIds.push_back({st.st_dev, st.st_ino});
    if (::stat(report->target.c_str(), &st) == 0) reportIds.push_back({st.st_dev, st.st_ino});
  }
  ScanOutput out(std::move(report), ctx.screen, ctx.screenIsTerminal);

  std::string switchText;
  for (const auto& s : settings.switches) switchText += (switchText.empty() ? "" : " ") + s;
  out.line(ctx.programName + "  FENRU signature scanner " + kVersion);
  out.line("Date: " + nowText());
  out.line("Path: " + (target ? target->display : dos::upperCase(settings.path)));
  out.line("Switches: " + (switchText.empty() ? std::string("(none)") : switchText));
  for (const auto& ignored : settings.ignored)
    out.line("Ignored argument: " + ignored + " (only the path given last is scanned)");

  ScanTotals totals;
  std::uint64_t knownClean = 0, knownInfected = 0;
  auto finish = [&](bool fatal) {
    if (totals.stopped) out.line("Scan stopped by " + ctx.stopReason());
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const NotScanned& n = totals.notScanned;
    out.line("Files scanned: " + std::to_string(totals.files));
    if (knownClean)
      out.line("Known clean from earlier scans (not read again): " + std::to_string(knownClean));
    if (knownInfected)
      out.line("Known infected from earlier scans (not read again): " + std::to_string(knownInfected));
    out.line("Packed items scanned: " + std::to_string(totals.members));
    if (totals.unopened)
      out.line("Inside not scanned: " + std::to_string(totals.unopened));
    out.line("Not scanned: " + std::to_string(n.total()));
    const std::pair<const char*, std::uint64_t> why[] = {
        {"devices/FIFOs/sockets (never opened)", n.special},
        {"unreadable", n.unreadable},
        {"vanished during the scan", n.vanished},
        {"symbolic links not followed", n.links},
        {"virtual file systems not entered", n.virtualFs}};
    for (const auto& [text, count] : why)
      if (count) out.line("  " + std::string(text) + ": " + std::to_string(count));
    out.line("Infected: " + std::to_string(totals.infected));
    out.line("Errors: " + std::to_string(totals.errors));
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.1f MB", double(totals.bytes) / (1 << 20));
    out.line(std::string("Data scanned: ") + mb);
    out.line("Time: " + seconds(secs));
    int status = totals.infected ? 1 : fatal || totals.errors || totals.unopened || totals.stopped ? 2 : 0;
    if (auto written = out.finishReport(); !written) {
      out.screenLine("error: " + written.error().message);
      if (status == 0) status = 2;
    }
    if (ctx.ended) ctx.ended(status);
    return status;
  };

  if (!planned) {
    out.line("error: " + planned.error().message);
    ++totals.errors;
    return finish(true);
  }
  if (!summary) {
    auto db = databases->get();
    if (!db) {
      out.line("error: " + db.error().message);
      ++totals.errors;
      return finish(true);
    }
    summary = summaryOf(**db);
  }
  for (const auto& p : planned->problems) {
    out.line("error: " + p);
    ++totals.errors;
  }
  for (const auto& d : summary->diagnostics) {
    if (d.line == 0)
      out.line("Database " + d.file + ": " + d.message);
    else
      out.line("Database " + d.file + " line " + std::to_string(d.line) + ": " + d.message +
               " - line skipped");
    ++totals.errors;
  }
  if (!summary->unsupported.empty()) {
    std::uint64_t all = 0;
    std::string kinds;
    for (const auto& u : summary->unsupported) {
      all += u.count;
      kinds += (kinds.empty() ? "" : ", ") + u.kind + " " + grouped(u.count);
    }
    // Exact on the screen; the report keeps commas out of its items.
    const auto text = grouped(all) + " signatures of unsupported kinds skipped: " + kinds;
    out.reportLine(text);
    std::fprintf(ctx.screen, "%s\r\n", text.c_str());
  }
  out.line("Signatures: " + std::to_string(summary->signatureCount) + " from " +
           std::to_string(summary->databaseFiles) + " database files");
  bool noted = false;
  auto cacheNote = [&] {
    if (auto* l = databases->loaded(); l && !noted && !l->cacheNote.empty())
      out.screenLine("Note: signature cache not saved (" + l->cacheNote + ")");
    noted = databases->loaded() != nullptr;
  };
  cacheNote();

  if (!target) {
    out.line((settings.path.empty() ? "" : dos::upperCase(settings.path) + "  ") + "error: " +
             target.error().message);
    ++totals.errors;
    return finish(true);
  }

  ScanPlaces scanPlaces;
  std::error_code ec;
  scanPlaces.root = fs::canonical(target->host, ec);
  if (ec) scanPlaces.root = target->host;
  scanPlaces.reports = reportIds;
  scanPlaces.quarantine = ctx.scannerFolder / kQuarantineFolder;
  scanPlaces.quarantineDisplay = places.displayOf(scanPlaces.quarantine);
  auto ownFiles = planned->cacheFiles;
  ownFiles.push_back(dbFolder / kCleanCacheName);
  ownFiles.push_back(cleanCacheFile(dbFolder, userCacheFolder(ctx.env)));
  for (const auto& f : ownFiles) {
    struct stat st {};
    if (::stat(f.c_str(), &st) == 0) scanPlaces.caches.push_back({st.st_dev, st.st_ino});
    std::error_code pathError;
    auto place = fs::weakly_canonical(f, pathError);
    if (!pathError) scanPlaces.cachePaths.push_back(place);
  }

  if (clean && clean->damaged()) out.screenLine("Note: the record of clean files was damaged; it is made afresh");
  // Asked between blocks too: the progress line's clock keeps going through a long file.
  auto stop = [&] {
    out.tick();
    return ctx.stopRequested();
  };
  const FolderScan* walking = nullptr;
  auto show = [&](std::string_view current) {
    const auto& t = walking->totals();
    out.progress(current, t.files, t.bytes, t.infected);
  };
  ScanPool pool([&] { return databases->get(); }, settings.unpacking, limits, settings.allMatches, scanThreads(ctx.env),
                stop, show, clean ? &*clean : nullptr);
  FolderScan walk(pool, out, settings, scanPlaces, [&] { return pool.stopRequested(); });
  walking = &walk;
  ctx.scanStarts();
  walk.scan(target->host, target->display);
  pool.drain();
  databases->settle();
  const auto dbErrors = totals.errors;
  totals = walk.totals();
  totals.errors += dbErrors;
  knownClean = pool.knownClean();
  knownInfected = pool.knownInfected();
  cacheNote();  // when a file needed the databases loaded
  if (clean && libraryMissed()) {
    out.screenLine(std::string("Note: the record of clean files was not saved (") + kNotWhole + ")");
  } else if (clean) {
    if (auto why = clean->save(); !why.empty())
      out.screenLine("Note: the record of clean files was not saved (" + why + ")");
  }
  return finish(false);
}

}  // namespace fenru::scanner

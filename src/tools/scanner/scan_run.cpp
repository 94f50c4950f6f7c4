#include "tools/scanner/scan_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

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

// The environment's limits, then the command line's; 0 on the command line is no limit.
Limits limitsFrom(const Environment& env, const ScanSettings& settings) {
  Limits l;
  l.maxDepth = int(envNumber(env, "FENRU_SCAN_MAX_DEPTH", std::uint64_t(l.maxDepth)));
  l.maxUnpacked = envNumber(env, "FENRU_SCAN_MAX_UNPACKED_MB", l.maxUnpacked >> 20) << 20;
  l.maxRatio = envNumber(env, "FENRU_SCAN_MAX_RATIO", l.maxRatio);
  l.maxEntries = envNumber(env, "FENRU_SCAN_MAX_FILES", l.maxEntries);
  l.maxRegexBytes = envNumber(env, "FENRU_SCAN_MAX_REGEX_MB", l.maxRegexBytes >> 20) << 20;
  constexpr auto kNone = std::numeric_limits<std::uint64_t>::max();
  if (settings.maxScanSize) l.maxUnpacked = *settings.maxScanSize ? *settings.maxScanSize : kNone;
  // As the other scanner reads it: no member either is read past it.
  if (settings.maxFileSize && *settings.maxFileSize) l.maxMember = *settings.maxFileSize;
  if (settings.maxFiles) l.maxEntries = *settings.maxFiles ? *settings.maxFiles : kNone;
  if (settings.maxRecursion)
    l.maxDepth = int(std::min<std::uint64_t>(*settings.maxRecursion ? *settings.maxRecursion : kNone,
                                             std::numeric_limits<int>::max()));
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

  bool mapped() const { return mapped_; }

  // A DOS path has a drive letter or a backslash, or (under the drive map) is a relative
  // name that is not there on the host as written; anything else is a host path.
  bool isDos(const std::string& path, bool forWriting) const {
    return hasDrive(path) || path.find('\\') != std::string::npos ||
           (mapped_ && cwd_ && !path.empty() && path[0] != '/' &&
            (forWriting || !fs::exists(fs::symlink_status(ctx_.currentFolder / path))));
  }

  // A host path is shown as it was typed (without a closing '/'), what lies below it as on disk.
  Result<Target> resolve(const std::string& path, bool forWriting) const {
    if (isDos(path, forWriting)) return resolveDos(path);
    fs::path host = fs::path(path).is_absolute() ? fs::path(path) : ctx_.currentFolder / path;
    host = host.lexically_normal();
    if (host.has_parent_path() && !host.has_filename()) host = host.parent_path();
    Target p;
    p.host = host;
    p.name = host.filename().string();
    struct stat st {};
    p.exists = ::lstat(host.c_str(), &st) == 0;
    p.isFolder = p.exists && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    p.display = path;
    while (p.display.size() > 1 && p.display.back() == '/') p.display.pop_back();
    return p;
  }

  // How the report names a host path: under DOS paths its DOS path when it lies on a mapped
  // drive, else the path itself.
  std::string displayOf(const fs::path& host, bool dos) const {
    if (dos && mapped_) {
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

// A system's program folder is no place for infected files: under it, and where the scanner's
// folder cannot be written, the quarantine is the user's own.
fs::path quarantineFolder(const RunContext& ctx) {
  const fs::path beside = ctx.scannerFolder / kQuarantineFolder;
  std::error_code ec;
  const auto real = fs::canonical(ctx.scannerFolder, ec);
  static const char* const kSystemFolders[] = {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin",
                                               "/usr/local/sbin", "/usr/games", "/usr/libexec"};
  const bool system = std::any_of(std::begin(kSystemFolders), std::end(kSystemFolders),
                                  [&](const char* f) { return !ec && real == f; }) ||
                      ::access(ctx.scannerFolder.c_str(), W_OK) != 0;
  if (!system) return beside;
  if (auto x = ctx.env.get("XDG_DATA_HOME"); x && !x->empty() && fs::path(*x).is_absolute())
    return fs::path(*x) / "fenru" / "quarantine";
  if (auto home = ctx.env.get("HOME"); home && !home->empty())
    return fs::path(*home) / ".local" / "share" / "fenru" / "quarantine";
  return beside;
}

int restoreRun(const ScanSettings& settings, const RunContext& ctx, const Places& places) {
  const fs::path folder = quarantineFolder(ctx);
  Quarantine q(folder, places.displayOf(folder, places.mapped()));
  const char* end = places.mapped() ? "\r\n" : "\n";
  auto say = [&](const std::string& text) {
    std::fprintf(ctx.screen, "%s%s", (places.mapped() ? validUtf8(text) : escapedText(text)).c_str(), end);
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
  say(q.shown(done->name) + "  restored to " + done->dosPath);
  return 0;
}

// The front end's path may hold blanks, and a command line is split at them: DOS pieces that
// are nothing alone but something together are the one path they were typed as.
std::vector<std::string> joinedAtBlanks(const std::vector<std::string>& paths, const Places& places) {
  auto there = [&](const std::string& p) {
    auto t = places.resolve(p, false);
    return t && t->exists;
  };
  std::vector<std::string> out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    out.push_back(paths[i]);
    if (!places.isDos(paths[i], false) || there(paths[i])) continue;
    std::string joined = paths[i];
    for (std::size_t j = i + 1; j < paths.size(); ++j) {
      joined += " " + paths[j];
      if (there(joined)) {
        out.back() = joined;
        i = j;
        break;
      }
    }
  }
  return out;
}

// A path the user gave, absolute.
fs::path hostPath(const RunContext& ctx, const std::string& path) {
  return fs::path(path).is_absolute() ? fs::path(path) : ctx.currentFolder / path;
}

}  // namespace

int runScanner(const std::vector<std::string>& args, const RunContext& ctx) {
  const auto t0 = std::chrono::steady_clock::now();
  struct timespec wall {};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  const std::int64_t runStartNs = std::int64_t(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec;
  const Places places(ctx);
  const char* const newline = places.mapped() ? "\r\n" : "\n";
  auto parsed = parseArguments(args);
  if (!parsed) {
    std::fprintf(ctx.screen, "%s%s%s%s", parsed.error().message.c_str(), newline,
                 usageLine(ctx.programName).c_str(), newline);
    return 2;
  }
  ScanSettings settings = std::move(*parsed);
  if (settings.help) {
    auto text = usageText(ctx.programName, quarantineFolder(ctx).string());
    if (places.mapped())
      for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
    std::fputs(text.c_str(), ctx.screen);
    return 0;
  }
  if (settings.version) {
    std::fprintf(ctx.screen, "%s  FENRU signature scanner %s%s", ctx.programName.c_str(), kVersion, newline);
    return 0;
  }
  if (settings.restore) return restoreRun(settings, ctx, places);

  // No path: the current folder, as clamscan has it.
  if (settings.paths.empty()) settings.paths.push_back(ctx.currentFolder.string());
  // Under DOS paths everything is as the front end has it; given host paths, as a Linux
  // command: names as they are, links as clamscan treats them.
  const bool dos = std::all_of(settings.paths.begin(), settings.paths.end(),
                               [&](const std::string& p) { return p != "-" && places.isDos(p, false); });
  const LinkRule linkDefault = dos ? LinkRule::Always : LinkRule::Named;
  settings.followDirLinks = settings.followDirLinks.value_or(linkDefault);
  settings.followFileLinks = settings.followFileLinks.value_or(linkDefault);
  if (settings.infectedOnly) settings.cleanLines = false;
  if (dos) settings.paths = joinedAtBlanks(settings.paths, places);
  const bool readsInput = std::find(settings.paths.begin(), settings.paths.end(), "-") != settings.paths.end();

  // What the run needs of its databases is settled first: their load is the longest part of the
  // start, and it may go on beside the rest. What goes wrong is said in its turn below.
  std::vector<Result<Target>> targets;
  for (const auto& path : settings.paths) {
    if (path == "-") {
      Target t;
      t.display = "stdin";
      t.exists = true;
      targets.push_back(t);
      continue;
    }
    auto t = places.resolve(path, false);
    if (t && !t->exists) t = Error{"File not found"};
    targets.push_back(std::move(t));
  }
  const bool anyTarget = std::any_of(targets.begin(), targets.end(), [](const auto& t) { return t.ok(); });
  // Never the current folder: the scanner's own folder and the setting's, or what -d names.
  std::vector<DatabasePlace> dbPlaces;
  if (settings.databases.empty()) {
    dbPlaces.push_back({ctx.scannerFolder, DatabasePlace::Kind::Own});
    for (const auto& f : databaseFolders(ctx.env.get("FENRU_SCAN_DATABASES").value_or("")))
      dbPlaces.push_back({f, DatabasePlace::Kind::Setting});
  } else {
    for (const auto& d : settings.databases)
      dbPlaces.push_back({hostPath(ctx, d).lexically_normal(), DatabasePlace::Kind::Named});
  }
  // The option wins over the setting; a setting that is neither yes nor no counts as unset.
  const bool pua = settings.detectPua.value_or(
      puaSetting(ctx.env.get("FENRU_SCAN_DETECT_PUA").value_or("no")).value_or(false));
  auto planned = planDatabases(dbPlaces, userCacheFolder(ctx.env), pua);
  const bool cleanRecord = ctx.env.get("FENRU_SCAN_CLEAN_CACHE").value_or("1") != "0";
  std::optional<LazyDatabases> databases;
  // With the record of clean files, what the start shows comes from the compiled cache's header
  // and the databases are loaded only once a file must be read.
  std::optional<DatabaseSummary> summary;
  const Limits limits = limitsFrom(ctx.env, settings);
  std::optional<CleanCache> clean;
  if (planned) {
    databases.emplace(*planned);
    if (anyTarget) summary = cachedSummary(*planned);
    if (anyTarget && cleanRecord && !planned->recordFile.empty())
      clean = CleanCache::open(planned->recordFile, planned->digest, unpackingProfile(settings.unpacking, limits),
                               runStartNs, settings.allMatches);
    // Without the record every file is read: the databases are loaded beside the start of the
    // walk. With it, only once a file it does not know must be read (or at once, when it knows
    // none).
    if (summary && (!cleanRecord || clean->empty())) databases->loadAhead();
  }

  // Added to, as clamscan's log is.
  std::FILE* log = nullptr;
  if (settings.logFile) {
    log = std::fopen(hostPath(ctx, *settings.logFile).c_str(), "ae");
    if (!log) {
      std::fprintf(ctx.screen, "Cannot write the log %s (%s)%s", settings.logFile->c_str(), std::strerror(errno),
                   newline);
      return 2;
    }
  }
  std::optional<ReportFile> report;
  if (settings.reportFile) {
    auto r = places.resolve(*settings.reportFile, true);
    if (!r || r->isFolder || r->name.empty()) {
      std::fprintf(ctx.screen, "Cannot write the report %s: %s%s", settings.reportFile->c_str(),
                   r ? "not a file name" : r.error().message.c_str(), newline);
      if (log) std::fclose(log);
      return 2;
    }
    // A new report in a DOS folder gets its DOS name.
    fs::path host = r->exists || !r->dos ? r->host : r->host.parent_path() / dos::upperCase(r->name);
    auto f = ScanOutput::openReport(host, settings.appendReport, *settings.reportFile);
    if (!f) {
      std::fprintf(ctx.screen, "%s%s", f.error().message.c_str(), newline);
      if (log) std::fclose(log);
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
  if (log) {
    struct stat st {};
    if (::fstat(::fileno(log), &st) == 0) reportIds.push_back({st.st_dev, st.st_ino});
  }
  ScanOutput out(std::move(report), ctx.screen, ctx.screenIsTerminal, dos ? ScreenStyle::Dos : ScreenStyle::Host,
                 log);
  // The head and the totals: always in the report, on the screen unless --no-summary.
  auto summaryLine = [&](const std::string& text) {
    if (settings.summary)
      out.line(text);
    else
      out.reportLine(text);
  };

  std::string switchText;
  for (const auto& s : settings.switches) switchText += (switchText.empty() ? "" : " ") + s;
  summaryLine(ctx.programName + "  FENRU signature scanner " + kVersion);
  summaryLine("Date: " + nowText());
  for (std::size_t i = 0; i < targets.size(); ++i)
    summaryLine("Path: " + (targets[i] ? targets[i]->display
                            : dos ? dos::upperCase(settings.paths[i])
                                  : settings.paths[i]));
  summaryLine("Switches: " + (switchText.empty() ? std::string("(none)") : switchText));

  ScanTotals totals;
  std::uint64_t knownClean = 0, knownInfected = 0;
  auto finish = [&](bool fatal) {
    if (totals.stopped) out.line("Scan stopped by " + ctx.stopReason());
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const NotScanned& n = totals.notScanned;
    summaryLine("Files scanned: " + std::to_string(totals.files));
    if (knownClean)
      summaryLine("Known clean from earlier scans (not read again): " + std::to_string(knownClean));
    if (knownInfected)
      summaryLine("Known infected from earlier scans (not read again): " + std::to_string(knownInfected));
    summaryLine("Packed items scanned: " + std::to_string(totals.members));
    if (totals.unopened) summaryLine("Inside not scanned: " + std::to_string(totals.unopened));
    summaryLine("Not scanned: " + std::to_string(n.total()));
    const std::pair<const char*, std::uint64_t> why[] = {
        {"devices/FIFOs/sockets (never opened)", n.special},
        {"unreadable", n.unreadable},
        {"vanished during the scan", n.vanished},
        {"symbolic links not followed", n.links},
        {"broken or looping symbolic links", n.brokenLinks},
        {"folders met again (scanned under their real path)", n.reachedAgain},
        {"virtual file systems not entered", n.virtualFs},
        {"own files of the scanner", n.own},
        {"excluded", n.excluded},
        {"larger than --max-filesize", n.tooLarge}};
    for (const auto& [text, count] : why)
      if (count) summaryLine("  " + std::string(text) + ": " + std::to_string(count));
    if (totals.limits) summaryLine("Limits reached (the rest of an item not scanned): " + std::to_string(totals.limits));
    summaryLine("Infected: " + std::to_string(totals.infected));
    summaryLine("Errors: " + std::to_string(totals.errors));
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.1f MB", double(totals.bytes) / (1 << 20));
    summaryLine(std::string("Data scanned: ") + mb);
    summaryLine("Time: " + seconds(secs));
    int status = totals.infected ? 1 : fatal || totals.errors || totals.unopened || totals.stopped ? 2 : 0;
    if (auto written = out.finishReport(); !written) {
      out.screenLine("error: " + written.error().message);
      if (status == 0) status = 2;
    }
    if (log && (std::fflush(log) != 0 || std::ferror(log) || std::fclose(log) != 0)) {
      out.screenLine("error: the log " + *settings.logFile + " could not be written (" + std::strerror(errno) + ")");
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
  for (const auto& note : planned->notes)
    if (!settings.infectedOnly) out.line(note);
  for (const auto& d : summary->diagnostics) {
    if (d.line == 0)
      out.line("Database " + d.file + ": " + d.message);
    else
      out.line("Database " + d.file + " line " + std::to_string(d.line) + ": " + d.message +
               " - line skipped");
    ++totals.errors;
  }
  // What was not loaded, by kind: kinds not run here, and lines left out on purpose.
  for (const bool onPurpose : {false, true}) {
    std::uint64_t all = 0;
    std::string kinds;
    for (const auto& u : summary->unsupported) {
      if (leftOutOnPurpose(u.kind) != onPurpose) continue;
      all += u.count;
      kinds += (kinds.empty() ? "" : ", ") + u.kind + " " + grouped(u.count);
    }
    if (kinds.empty()) continue;
    // Exact on the screen; the report keeps commas out of its items.
    const auto text =
        grouped(all) + (onPurpose ? " signatures left out: " : " signatures of unsupported kinds skipped: ") + kinds;
    out.reportLine(text);
    if (settings.summary) std::fprintf(ctx.screen, "%s%s", text.c_str(), newline);
  }
  summaryLine("Signatures: " + std::to_string(summary->signatureCount) + " from " +
              std::to_string(summary->databaseFiles) + " database files");
  bool noted = false;
  auto cacheNote = [&] {
    if (auto* l = databases->loaded(); l && !noted && !l->cacheNote.empty())
      out.screenLine("Note: signature cache not saved (" + l->cacheNote + ")");
    noted = databases->loaded() != nullptr;
  };
  cacheNote();

  ScanPlaces scanPlaces;
  for (const auto& t : targets) {
    if (!t || t->host.empty()) continue;
    std::error_code ec;
    auto root = fs::canonical(t->host, ec);
    scanPlaces.roots.push_back(ec ? t->host : root);
  }
  scanPlaces.reports = reportIds;
  if (settings.action == InfectedAction::Move) {
    scanPlaces.quarantine = hostPath(ctx, settings.moveTo).lexically_normal();
    scanPlaces.quarantineDisplay = dos ? places.displayOf(scanPlaces.quarantine, true) : settings.moveTo;
  } else {
    scanPlaces.quarantine = quarantineFolder(ctx);
    scanPlaces.quarantineDisplay = places.displayOf(scanPlaces.quarantine, dos);
  }
  scanPlaces.displayOf = [&places, dos](const fs::path& p) { return places.displayOf(p, dos); };
  auto ownFiles = planned->cacheFiles;
  if (!planned->recordFile.empty()) ownFiles.push_back(planned->recordFile);
  for (const auto& f : planned->cacheFiles)  // a cache being written meanwhile
    ownFiles.push_back(f.string() + ".tmp" + std::to_string(::getpid()));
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
  // Standard input is what is scanned, not where Esc is read from.
  if (!readsInput) ctx.scanStarts();
  std::uint64_t missing = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (walk.totals().stopped) break;
    const auto& t = targets[i];
    if (!t) {
      const std::string shown = (dos ? dos::upperCase(settings.paths[i]) : settings.paths[i]) + "  ";
      pool.then([&out, line = shown + "error: " + t.error().message] { out.line(line); });
      ++missing;
    } else if (t->host.empty()) {
      walk.scanInput(t->display);
    } else {
      walk.scan(t->host, t->display);
    }
  }
  pool.drain();
  databases->settle();
  const auto dbErrors = totals.errors;
  totals = walk.totals();
  totals.errors += dbErrors + missing;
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

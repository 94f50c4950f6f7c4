// The least a rescan that looks at every file can take: every folder under ROOT listed and
// every file in it stat'ed, on THREADS threads, nothing else. Prints the seconds.
//   stat_floor ROOT THREADS
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Workers share a queue of folders under one mutex. Each takes a folder, lists it and stats its
// entries with the lock released, then queues the subfolders it found. Files are counted per
// worker and added up as the workers finish.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: stat_floor ROOT THREADS\n");
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const int threads = std::max(1, std::atoi(argv[2]));
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> folders{argv[1]};
  int busy = 0;
  long files = 0;
  auto work = [&] {
    long mine = 0;
    for (;;) {
      std::string folder;
      {
        std::unique_lock lock(m);
        // An empty queue alone is not the end, since a busy worker may still add folders; the work
        // is over when nobody is busy either.
        cv.wait(lock, [&] { return !folders.empty() || busy == 0; });
        if (folders.empty()) break;
        folder = std::move(folders.front());
        folders.pop_front();
        ++busy;
      }
      std::vector<std::string> subs;
      if (DIR* d = ::opendir(folder.c_str())) {
        const int fd = ::dirfd(d);
        struct stat st;
        for (dirent* e; (e = ::readdir(d));) {
          if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
          // Links are not followed, so a link to a folder counts as a file and cannot lead the
          // walk in a circle.
          if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          if (S_ISDIR(st.st_mode)) subs.push_back(folder + "/" + e->d_name);
          else ++mine;
        }
        ::closedir(d);
      }
      // Subfolders go in under the same lock that lowers busy; otherwise the others could see no
      // work and leave early.
      std::lock_guard lock(m);
      for (auto& s : subs) folders.push_back(std::move(s));
      --busy;
      cv.notify_all();
    }
    std::lock_guard lock(m);
    files += mine;
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread is a worker too.
  for (int i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.6f %ld\n", s, files);
}

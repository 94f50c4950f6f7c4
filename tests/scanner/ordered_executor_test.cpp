#include "tools/scanner/ordered_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace fenru::scanner {
namespace {

// Work that finishes in the reverse of the order given: each piece waits until every later
// one has finished (the last one goes first). Endings must still come out in order.
TEST(OrderedExecutor, EndingsComeInTheOrderGivenWhateverOrderTheWorkEnds) {
  for (unsigned threads : {0u, 1u, 4u}) {
    constexpr int kPieces = 4;  // all under way at once: a window of 8
    std::atomic<int> finished{0};
    std::vector<int> order, ran(kPieces, -1);
    int thens = 0;
    {
      OrderedExecutor ex(threads, 8, nullptr);
      for (int i = 0; i < kPieces; ++i) {
        ex.submit(
            [&, i](unsigned worker) {
              EXPECT_LT(worker, ex.workers());
              if (threads >= kPieces)
                while (finished.load() != kPieces - 1 - i) {}  // the later ones first
              ran[i] = finished++;
            },
            [&, i] { order.push_back(i); }, OrderedExecutor::kBatchCost);  // one piece a batch
        ex.then([&, i] {
          EXPECT_EQ(order.back(), i) << "a plain ending waits for the work before it";
          ++thens;
        });
      }
      ex.drain();
      EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3})) << threads << " threads";
      EXPECT_EQ(thens, kPieces);
    }
    if (threads >= kPieces) {
      EXPECT_EQ(ran, (std::vector<int>{3, 2, 1, 0}));
    }
  }
}

// More pieces than the window holds: the caller waits, nothing is lost or reordered, and each
// piece's work is done before its ending.
TEST(OrderedExecutor, AWindowFarSmallerThanTheWorkKeepsEveryPieceInOrder) {
  std::vector<int> done(5000, 0), order;
  OrderedExecutor ex(3, 7, nullptr);
  for (int i = 0; i < 5000; ++i)
    ex.submit([&, i](unsigned) { done[i] = 1; },
              [&, i] {
                EXPECT_EQ(done[i], 1);
                order.push_back(i);
              },
              i % 3 ? 1 : OrderedExecutor::kBatchCost);  // big and small pieces mixed
  ex.drain();
  ASSERT_EQ(order.size(), 5000u);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(order[i], i);
}

// Plain endings are ready as soon as they are given, so the oldest can move past slots the
// workers have not stepped over yet; a slot reused then was once taken twice (its work run
// twice, or moved from by two threads at once). Each piece's work must run exactly once.
TEST(OrderedExecutor, PlainEndingsBetweenPiecesNeverLetAPieceRunTwice) {
  constexpr int kPieces = 20000;
  for (std::size_t window : {2u, 3u, 5u}) {
    std::vector<std::atomic<int>> runs(kPieces);
    int endings = 0;
    OrderedExecutor ex(4, window, nullptr);
    for (int i = 0; i < kPieces; ++i) {
      ex.submit([&, i](unsigned) { ++runs[i]; }, [&] { ++endings; },
                i % 5 ? 1 : OrderedExecutor::kBatchCost);
      if (i % 2) ex.then([&] { ++endings; });
    }
    ex.drain();
    EXPECT_EQ(endings, kPieces + kPieces / 2);
    int wrong = 0;
    for (auto& r : runs) wrong += r.load() != 1;
    EXPECT_EQ(wrong, 0) << "window " << window;
  }
}

TEST(OrderedExecutor, AFailureIsThrownInItsTurnAfterTheEndingsBeforeIt) {
  std::vector<int> order;
  OrderedExecutor ex(2, 16, nullptr);
  ex.submit([](unsigned) {}, [&] { order.push_back(0); }, 1);
  ex.submit([](unsigned) { throw std::runtime_error("engine"); }, [&] { order.push_back(1); }, 1);
  ex.submit([](unsigned) {}, [&] { order.push_back(2); }, 1);
  try {
    ex.drain();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "engine");
  }
  EXPECT_EQ(order, (std::vector<int>{0}));
  ex.drain();
  EXPECT_EQ(order, (std::vector<int>{0, 2}));
}

// The caller is not stuck while a piece runs long: it is called back, and it is the only
// way the stop key is read while the walk waits.
TEST(OrderedExecutor, TheCallerIsCalledBackWhileItWaits) {
  std::atomic<bool> release{false};
  int calls = 0;
  OrderedExecutor ex(1, 4, [&] {
    if (++calls == 3) release = true;
  });
  ex.submit([&](unsigned) { while (!release) {} }, [] {}, 1);
  ex.drain();
  EXPECT_GE(calls, 3);
}

// Large pieces are taken ahead of their turn, largest first; still each runs once and every
// ending comes in the order given, whatever the window.
TEST(OrderedExecutor, LargePiecesGoFirstAndEndInTheirTurn) {
  for (std::size_t window : {std::size_t(5), std::size_t(4096)}) {
    std::vector<std::atomic<int>> runs(3000);
    std::vector<int> order;
    OrderedExecutor ex(4, window, nullptr);
    for (int i = 0; i < 3000; ++i) {
      const std::uint64_t cost = i % 7 == 0 ? OrderedExecutor::kLargeCost + std::uint64_t(i) : 1;
      ex.submit([&, i](unsigned) { ++runs[std::size_t(i)]; },
                [&, i] {
                  EXPECT_EQ(runs[std::size_t(i)].load(), 1) << i;
                  order.push_back(i);
                },
                cost);
      if (i % 11 == 0) ex.then([&, i] { EXPECT_EQ(order.back(), i); });
    }
    ex.drain();
    ASSERT_EQ(order.size(), 3000u);
    for (int i = 0; i < 3000; ++i) EXPECT_EQ(order[std::size_t(i)], i);
  }
}

}  // namespace
}  // namespace fenru::scanner

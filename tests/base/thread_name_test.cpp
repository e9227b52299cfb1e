#include "base/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <string>
#include <thread>

#include "base/thread_setup.h"

namespace {

std::string name_of(pthread_t thread) {
  std::array<char, 64> text{};
  pthread_getname_np(thread, text.data(), text.size());
  return text.data();
}

TEST(ThreadName, NamesTheCallingThreadAndItsChildrenInheritIt) {
  std::string own, child;
  std::thread([&] {
    sorvan::base::set_current_thread_name("encode");
    own = name_of(pthread_self());
    std::thread([&] { child = name_of(pthread_self()); }).join();
  }).join();
  EXPECT_EQ(own, "encode");
  EXPECT_EQ(child, "encode");
}

TEST(ThreadName, LongNamesAreCutToTheKernelLimit) {
  std::string own;
  std::thread([&] {
    sorvan::base::set_current_thread_name("a-name-longer-than-fifteen-bytes");
    own = name_of(pthread_self());
  }).join();
  EXPECT_EQ(own, "a-name-longer-t");
}

TEST(ThreadName, AScopedNameIsInheritedByThreadsStartedMeanwhileThenGivenBack) {
  std::string library, during, after;
  std::thread([&] {
    sorvan::base::set_current_thread_name("encode");
    {
      const sorvan::base::ScopedThreadName scoped("x264");
      during = name_of(pthread_self());
      std::thread([&] { library = name_of(pthread_self()); }).join();
    }
    after = name_of(pthread_self());
  }).join();
  EXPECT_EQ(during, "x264");
  EXPECT_EQ(library, "x264");
  EXPECT_EQ(after, "encode");
}

TEST(ThreadName, TheThreadSetUpNamesItsThreadOrLeavesTheInheritedName) {
  std::string named, inherited;
  std::thread([&] {
    sorvan::base::set_current_thread_name("parent");
    std::thread([&] {
      const sorvan::base::ThreadSetup setup("audio");
      named = name_of(pthread_self());
    }).join();
    std::thread([&] {
      const sorvan::base::ThreadSetup setup;
      inherited = name_of(pthread_self());
    }).join();
  }).join();
  EXPECT_EQ(named, "audio");
  EXPECT_EQ(inherited, "parent");
}

TEST(ThreadName, TheMainThreadKeepsTheProgramsName) {
  const std::string before = name_of(pthread_self());
  sorvan::base::set_current_thread_name("session");
  EXPECT_EQ(name_of(pthread_self()), before);
}

}  // namespace

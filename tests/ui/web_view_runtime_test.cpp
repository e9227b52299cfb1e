/*
 * Tests how the WebView2 runtime is found, on plain values without touching a registry. The steps
 * build on each other: version texts are parsed and ordered, the places to look are listed, the
 * newest valid reading is chosen, and the choice is combined with the loader's path into a plan or
 * a message. The order of the places matters throughout, since it settles ties and names the place
 * in the message.
 */
#include "ui/web_view_runtime.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace sorvan::ui {
namespace {

// The outer braces build the struct, the inner ones the array of four numbers in it.
RuntimeVersion v(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return {{a, b, c, d}};
}

TEST(RuntimeVersion, ParsesFourNumbersAndNothingElse) {
  struct Case {
    std::string text;
    std::optional<RuntimeVersion> expected;
  };
  // A field holds 32 bits: 4294967295 passes, and one more is an error instead of wrapping to 0.
  // Leading zeros are accepted, 007 being 7, but signs, blanks and a final newline are not.
  const Case cases[] = {
      {"120.0.2210.91", v(120, 0, 2210, 91)},
      {"0.0.0.0", v(0, 0, 0, 0)},
      {"1.2.3.4", v(1, 2, 3, 4)},
      {"007.0.0.1", v(7, 0, 0, 1)},
      {"4294967295.0.0.0", v(4294967295u, 0, 0, 0)},
      {"4294967296.0.0.0", std::nullopt},
      {"99999999999999999999.1.1.1", std::nullopt},
      {"", std::nullopt},
      {"120", std::nullopt},
      {"120.0.2210", std::nullopt},
      {"120.0.2210.91.5", std::nullopt},
      {"120.0.2210.", std::nullopt},
      {".0.2210.91", std::nullopt},
      {"120..2210.91", std::nullopt},
      {"120.0.2210.91 ", std::nullopt},
      {" 120.0.2210.91", std::nullopt},
      {"+1.0.0.0", std::nullopt},
      {"-1.0.0.0", std::nullopt},
      {"1.0.0.0x", std::nullopt},
      {"1.0.0.0\n", std::nullopt},
      {std::string("1.0.0.0\0", 8), std::nullopt},
      {"\xff.0.0.0", std::nullopt},
      {"1,0,0,0", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_runtime_version(c.text);
    if (c.expected) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_NE(got.error().find("runtime version"), std::string::npos) << got.error();
    }
  }
}

TEST(RuntimeVersion, OrdersByEachFieldAsANumber) {
  // In each of these pairs the differing field would sort the other way as text: "99" after "100",
  // "999" after "2210", "9" after "10".
  EXPECT_LT(v(99, 9, 9, 9), v(100, 0, 0, 0));
  EXPECT_LT(v(120, 0, 999, 0), v(120, 0, 2210, 0));
  EXPECT_LT(v(120, 0, 2210, 9), v(120, 0, 2210, 10));
  EXPECT_EQ(v(1, 2, 3, 4).text(), "1.2.3.4");
  EXPECT_TRUE(v(0, 0, 0, 0).is_zero());
  EXPECT_FALSE(v(0, 0, 0, 1).is_zero());
}

TEST(RuntimeVersion, AnyBytesGiveAVersionOrAnError) {
  std::mt19937 random(7);
  // The NUL is appended as a character because it would end the literal. Four of the twenty
  // characters are dots, which makes it likelier that some texts have the three dots a version
  // needs.
  const std::string alphabet = std::string("0123456789....") + '\0' + "\xff a-+";
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const auto got = parse_runtime_version(text);
    // What parses writes itself back as the same version.
    if (!got) continue;
    const auto again = parse_runtime_version(got->text());
    ASSERT_TRUE(again) << text;
    EXPECT_EQ(*again, *got) << text;
  }
}

TEST(RuntimeRegistry, LooksPerMachineThenPerUserInBothViews) {
  const auto locations = runtime_registry_locations(kRuntimeClientKey);
  // Has to be an assertion: the loop below uses each index on the four expected entries too.
  ASSERT_EQ(locations.size(), 4u);
  // The order is part of the result: with equal versions the earlier place wins, so a per-machine
  // install goes before a per-user one.
  const std::pair<RegistryRoot, RegistryView> expected[] = {
      {RegistryRoot::local_machine, RegistryView::bits32},
      {RegistryRoot::local_machine, RegistryView::bits64},
      {RegistryRoot::current_user, RegistryView::bits32},
      {RegistryRoot::current_user, RegistryView::bits64},
  };
  for (size_t i = 0; i < locations.size(); ++i) {
    EXPECT_EQ(locations[i].root, expected[i].first) << i;
    EXPECT_EQ(locations[i].view, expected[i].second) << i;
    EXPECT_EQ(locations[i].key, kRuntimeClientKey);
  }
  EXPECT_EQ(locations[0].label(), "HKLM (32-bit view)");
  EXPECT_EQ(locations[3].label(), "HKCU (64-bit view)");
}

// Pairs text i with place i. A shorter list leaves out the last places, and nullopt stands for a
// place without a value. More than four texts would start again at the first place.
std::vector<RegistryReading> readings(std::vector<std::optional<std::string>> texts) {
  const auto locations = runtime_registry_locations(kRuntimeClientKey);
  std::vector<RegistryReading> out;
  for (size_t i = 0; i < texts.size(); ++i) out.push_back({locations[i % 4], texts[i]});
  return out;
}

TEST(RuntimeRegistry, ChoosesTheNewestRealInstall) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> texts;
    // The index counts the row's texts from 0, so 2 means the per-user 32-bit place. Without a
    // value no install may be found.
    std::optional<std::pair<RuntimeVersion, size_t>> expected;  // version, location index
  };
  const Case cases[] = {
      {"nothing anywhere", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {}},
      {"no readings", {}, {}},
      {"per machine only", {"120.0.2210.91", std::nullopt}, {{v(120, 0, 2210, 91), 0}}},
      {"per user only", {std::nullopt, std::nullopt, "118.0.1.2"}, {{v(118, 0, 1, 2), 2}}},
      {"per user newer than per machine",
       {"119.0.0.1", std::nullopt, "120.0.0.0"},
       {{v(120, 0, 0, 0), 2}}},
      {"numeric, not text, order", {"99.0.0.0", "100.0.0.0"}, {{v(100, 0, 0, 0), 1}}},
      {"equal versions: the first place wins", {"120.0.0.0", "120.0.0.0"}, {{v(120, 0, 0, 0), 0}}},
      {"uninstalled leaves zeros", {"0.0.0.0", std::nullopt, "0.0.0.0"}, {}},
      {"zeros beside a real one", {"0.0.0.0", "121.1.1.1"}, {{v(121, 1, 1, 1), 1}}},
      {"empty and malformed values are no install",
       {"", "not a version", "120.0.0", "117.0.0.0"},
       {{v(117, 0, 0, 0), 3}}},
  };
  for (const Case& c : cases) {
    const auto r = readings(c.texts);
    const auto got = newest_installed_runtime(r);
    if (!c.expected) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->version, c.expected->first) << c.name;
    EXPECT_EQ(got->location.label(), r[c.expected->second].location.label()) << c.name;
  }
}

TEST(RuntimeLoading, TheLoaderBesideTheProgramComesFirst) {
  const auto installed = readings({"120.0.0.0"});
  // A registered runtime is present as well, so this shows that the loader's path is preferred,
  // not merely used for want of anything else.
  const auto with_loader =
      plan_runtime_loading(std::string("C:\\app\\WebView2Loader.dll"), installed);
  ASSERT_TRUE(std::holds_alternative<UseLoaderBesideProgram>(with_loader));
  EXPECT_EQ(std::get<UseLoaderBesideProgram>(with_loader).path, "C:\\app\\WebView2Loader.dll");
  // Even with no runtime registered: the loader also knows fixed-version and preview installs.
  EXPECT_TRUE(std::holds_alternative<UseLoaderBesideProgram>(
      plan_runtime_loading(std::string("C:\\app\\WebView2Loader.dll"), {})));
}

TEST(RuntimeLoading, WithoutTheLoaderTheMessageSaysWhatIsMissing) {
  // The zeros in the second place are skipped. The real version stands third, which is why the
  // message names HKCU and the 32-bit view.
  const auto installed = readings({std::nullopt, "0.0.0.0", "121.0.2277.83"});
  const auto found = plan_runtime_loading(std::nullopt, installed);
  ASSERT_TRUE(std::holds_alternative<RuntimeWithoutLoader>(found));
  EXPECT_EQ(std::get<RuntimeWithoutLoader>(found).runtime.version, v(121, 0, 2277, 83));
  EXPECT_EQ(explain_missing_loader(found),
            "the WebView2 runtime 121.0.2277.83 is installed (HKCU (32-bit view)), but "
            "WebView2Loader.dll is not beside the program; the runtime is started only through "
            "that loader");

  // Zeros and an empty value are readings but not installs, so the plan is NoRuntime and the
  // message names no version.
  const auto none = plan_runtime_loading(std::nullopt, readings({"0.0.0.0", ""}));
  ASSERT_TRUE(std::holds_alternative<NoRuntime>(none));
  EXPECT_EQ(explain_missing_loader(none),
            "no WebView2 runtime was found: WebView2Loader.dll is not beside the program and the "
            "registry names no installed Evergreen runtime");
}

}  // namespace
}  // namespace sorvan::ui

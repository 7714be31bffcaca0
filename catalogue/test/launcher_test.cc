// Launching on the simulated desktop: the interpreter's commands, waits,
// labels, tests and timeout prompt; the internet, Velmor and hard-disk
// flows; line checks; the missing program and its directory; and entry
// content that must stay data.
#include "catalogue/core/launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "catalogue/core/text.h"
#include "catalogue/test/simulated_desktop.h"
#include "platform/files/test_support.h"

namespace kor::catalogue {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::SimulatedDesktop;
using Delivery = SimulatedDesktop::Delivery;

// Answers the launch's questions from queues; records what it was asked and shown.
class ScriptedPrompts : public LaunchPrompts {
 public:
  // Each question is logged as "title|text" before it is answered, so tests can check both the
  // wording and the order of questions; an empty okCancel queue answers OK.
  bool AskOkCancel(const std::string& title, const std::string& text) override {
    asked.push_back(title + "|" + text);
    return Next(okCancel, true);
  }
  // With nothing queued the answer is No, the opposite default to AskOkCancel.
  bool AskYesNo(const std::string& title, const std::string& text) override {
    asked.push_back(title + "|" + text);
    return Next(yesNo, false);
  }
  void ShowMessage(const std::string& title, const std::string& text) override { shown.push_back(title + "|" + text); }
  // The dialog's starting directory is logged with a "directory|" prefix; once the queue runs dry
  // the dialog returns nullopt.
  std::optional<std::string> AskDirectory(const std::string& initial) override {
    asked.push_back("directory|" + initial);
    if (directories.empty()) return std::nullopt;
    std::optional<std::string> answer = directories.front();
    directories.pop_front();
    return answer;
  }
  // Tests fill these before the call that asks. Answers are used front first, each once.
  std::deque<bool> okCancel, yesNo;
  std::deque<std::optional<std::string>> directories;
  std::vector<std::string> asked, shown;

 private:
  // Takes the front answer, or returns the given default when none is queued.
  static bool Next(std::deque<bool>& answers, bool otherwise) {
    if (answers.empty()) return otherwise;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

class LaunchTest : public ::testing::Test {
 protected:
  // The start paths the tests expect come from these settings: webPath plus webName gives
  // "/opt/dial/TELVOR", webPara is split at its space into two arguments, and velmorPath plus
  // velmorName gives "/opt/velmor/VELMOS2".
  LaunchTest() {
    SetSettingText(settings.webPath, "/opt/dial");
    SetSettingText(settings.webName, "TELVOR");
    SetSettingText(settings.webPara, "RAMBLE --quiet");
    SetSettingText(settings.velmorPath, "/opt/velmor");
    SetSettingText(settings.velmorName, "VELMOS2");
    WriteSettings(profile, settings);
    // Records every start and end of a launch, e.g. {true, false} for one launch that ran and
    // finished.
    launcher.onRunningChanged = [this](bool running) { runningChanges.push_back(running); };
  }
  // Stops early once the launch ends, so the count is an upper bound rather than an exact number
  // of ticks.
  void Ticks(int count) {
    for (int i = 0; i < count && launcher.running(); ++i) launcher.Tick();
  }
  // A browser with its page window, URL field and page viewer.
  struct Browser {
    // frame is the top window, page its "Net_Rambler" child, field the URL field one level further
    // down, and viewer the window that receives URLs.
    platform::WindowHandle frame, page, field, viewer;
  };
  // The field's text is what QueryBrowserUrl reports. A busy browser is modelled by disabling that
  // field.
  Browser AddBrowser(bool busy = false) {
    Browser browser;
    browser.frame = desktop.AddWindow("TAV NetRambler - ホーム");
    browser.page = desktop.AddChild(browser.frame, "Net_Rambler");
    const platform::WindowHandle frame = desktop.AddChild(browser.page, "#1");
    browser.field = desktop.AddChild(frame, "#6", 0, "http://shown.example/");
    desktop.At(browser.field).enabled = !busy;
    browser.viewer = desktop.AddChild(browser.page, "HTMLViewer");
    return browser;
  }
  // The Velmor client with its menu and the session status window.
  struct Velmor {
    platform::WindowHandle client, status, statusLine;
  };
  // The status text sits two children deep, with ids 3155 and 3156. Menu item 2001 being disabled
  // is how a client counts as connected, which is also what the dialling test's command handler
  // sets.
  Velmor AddVelmor(const std::string& status, bool connected) {
    Velmor velmor;
    velmor.status = desktop.AddWindow("セッション状況");
    velmor.statusLine = desktop.AddChild(desktop.AddChild(velmor.status, "#1", 3155), "#5", 3156, status);
    velmor.client = desktop.AddWindow("Wombly for OS/2");
    desktop.AddMenu(velmor.client);
    if (connected) desktop.At(velmor.client).disabledItems.insert(2001);
    return velmor;
  }
  // Keeps the desktop's delivery order, so index 0 is the first delivery of that kind.
  std::vector<Delivery> Of(Delivery::Kind kind) const {
    std::vector<Delivery> found;
    for (const Delivery& delivery : desktop.deliveries) {
      if (delivery.kind == kind) found.push_back(delivery);
    }
    return found;
  }

  // Members are built in declaration order: the scratch directory exists before the profile path
  // inside it, and the launcher is built after the four objects it is given.
  platform::testing::ScratchDirectory scratch;
  platform::ProfileFile profile{scratch / "user.ini"};
  SettingsRecord settings;
  SimulatedDesktop desktop;
  ScriptedPrompts prompts;
  // The catalogue root: file URLs are accepted only when they lie beneath it.
  Launcher launcher{desktop, prompts, settings, profile, "/opt/lode/LODEDATA"};
  std::vector<bool> runningChanges;
};

// --- The interpreter -------------------------------------------------------

struct ScriptCase {
  const char* name;
  const char* script;
  // An upper bound, since Ticks stops as soon as the script ends.
  int ticks;
  // What reached the application window (or its menu), in order: keys as
  // "c:x", "^x", "esc", commands as "#n".
  std::vector<std::string> received;
  // This is checked after the last tick.
  bool running;  // still running after the ticks
};

class Interpreter : public LaunchTest, public ::testing::WithParamInterface<ScriptCase> {};

// Text deliveries become "c:" plus the character, with "^" instead for Control. A character of
// 0x80 or above is written as "U+" and its decimal value, e.g. あ gives "U+12354".
std::string Describe(const Delivery& delivery) {
  std::string text;
  if (delivery.kind == Delivery::kCommand) return "#" + std::to_string(delivery.command);
  if (delivery.key == platform::Key::kEscape) return "esc";
  std::string character;
  const char32_t c = delivery.character;
  if (c < 0x80) character = static_cast<char>(c);
  else character = "U+" + std::to_string(static_cast<unsigned>(c));
  return (delivery.key == platform::Key::kControl ? "^" : "c:") + character;
}

// Only keys and commands that reached the target window count, so activations and deliveries to
// other windows are ignored.
TEST_P(Interpreter, RunsTheScript) {
  const platform::WindowHandle application = desktop.AddWindow("APP");
  launcher.RunScript(GetParam().script, "APP");
  Ticks(GetParam().ticks);
  std::vector<std::string> received;
  for (const Delivery& delivery : desktop.deliveries) {
    if ((delivery.kind == Delivery::kKey || delivery.kind == Delivery::kCommand) && delivery.window == application) {
      received.push_back(Describe(delivery));
    }
  }
  EXPECT_EQ(received, GetParam().received);
  EXPECT_EQ(launcher.running(), GetParam().running);
}

// As these cases show, "$!" sends Escape, "$c" Ctrl+C, "$+" command 3065, "$|" command 2001, "$_"
// command 10001, "$*n" waits n ticks, "$<n" sets a label and "$>n" jumps to one. A test "$?" on a
// window that is present takes the jump over "b"; on a missing one the jump is skipped and "b" is
// typed. Plain text after "$?" cancels the test, so "${"NONE"" becomes an ordinary wait that is
// still pending after three ticks.
INSTANTIATE_TEST_SUITE_P(
    Scripts, Interpreter,
    ::testing::Values(
        ScriptCase{"PlainTextAndKeys", "ab$!$c$+$|", 2, {"c:a", "c:b", "esc", "^c", "#3065", "#2001"}, false},
        ScriptCase{"SessionCommandActivates", "$_", 2, {"#10001"}, false},
        ScriptCase{"EmptyScriptClosesAtOnce", "", 1, {}, false},
        ScriptCase{"WaitCountsTicks", "$*3x", 3, {}, true},
        ScriptCase{"WaitThenGoesOn", "$*3x", 6, {"c:x"}, false},
        ScriptCase{"LabelsAndJumps", "$<1a$>2b$<2c", 4, {"c:a", "c:c"}, false},
        ScriptCase{"UndefinedLabelEndsTheScript", "a$>7b", 3, {"c:a"}, false},
        ScriptCase{"BadLabelEndsTheScript", "a$<xb", 3, {"c:a"}, false},
        ScriptCase{"TestOfAMissingWindowSkipsFive", "$?${\"NONE\"$[$>1b$<1c", 5, {"c:b", "c:c"}, false},
        ScriptCase{"TestOfAPresentWindowJumps", "$?${\"APP\"$[$>1b$<1c", 5, {"c:c"}, false},
        ScriptCase{"PlainTextCancelsATest", "$?x${\"NONE\"$[$>1b", 3, {"c:x"}, true},
        ScriptCase{"MenuDisabledTestFalls", "$?$/\"\"$[$>1b$<1c", 5, {"c:b", "c:c"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Both the typed text and the command go to the menu window rather than to the application window.
TEST_F(LaunchTest, KeysGoToTheMenuOfAWindowThatHasOne) {
  const platform::WindowHandle application = desktop.AddWindow("APP");
  const platform::WindowHandle menu = desktop.AddMenu(application);
  launcher.RunScript("k$+", "APP");
  Ticks(2);
  EXPECT_EQ(desktop.Typed(menu), "k");
  EXPECT_THAT(desktop.Commands(menu), ElementsAre(3065));
}

// The first three ticks reach the wait for a window whose title begins "確認" (state 4). That wait
// ends only after the new window is made active, and the next wait (state 5) holds while the focus
// text is "未" and ends once it becomes "済み".
TEST_F(LaunchTest, WaitStatesWaitForTheirWindows) {
  const platform::WindowHandle application = desktop.AddWindow("APP");
  // 4: a window titled "確認"; 5: the focus window's text; then type into the target.
  launcher.RunScript("${\"確認\"$}\"済\"z", "APP");
  Ticks(3);
  EXPECT_EQ(launcher.waitState(), 4);
  const platform::WindowHandle confirm = desktop.AddWindow("確認です");
  desktop.Activate(application);
  Ticks(1);
  EXPECT_EQ(desktop.ActiveWindow(), confirm);
  EXPECT_EQ(launcher.waitState(), 5);
  const platform::WindowHandle field = desktop.AddChild(confirm, "#6", 1, "未");
  desktop.SetFocus(field);
  Ticks(2);
  EXPECT_EQ(launcher.waitState(), 5);
  desktop.At(field).text = "済み";
  Ticks(2);
  // Keys of the tick whose wait ended go to the window that was the target when it began.
  EXPECT_EQ(desktop.Typed(confirm), "z");
  EXPECT_FALSE(launcher.running());
}

// "$(" waits (state 1) until some other window is active. "$2" then waits (state 8) while the
// dialer exists, restoring and raising it each tick, and the "b" after it goes to the window
// active once the dialer is gone.
TEST_F(LaunchTest, WaitsForAnotherActiveWindowAndForTheDialupToGo) {
  const platform::WindowHandle application = desktop.AddWindow("APP");
  launcher.RunScript("$(a$2b", "APP");
  Ticks(3);
  EXPECT_EQ(launcher.waitState(), 1);
  const platform::WindowHandle other = desktop.AddWindow("OTHER");
  Ticks(1);
  EXPECT_EQ(desktop.Typed(application), "a");  // the target when the tick began
  EXPECT_EQ(launcher.waitState(), 8);
  const platform::WindowHandle dialer = desktop.AddWindow("TAV Internet Dialer");
  desktop.At(dialer).minimized = true;
  desktop.Activate(other);
  Ticks(2);
  EXPECT_FALSE(desktop.IsMinimized(dialer));  // restored and brought up while it stays
  EXPECT_EQ(desktop.ActiveWindow(), dialer);
  desktop.Remove(dialer);
  Ticks(2);
  EXPECT_EQ(desktop.Typed(other), "b");
  EXPECT_FALSE(launcher.running());
}

// "$)" holds in state 2 until the target has a menu, and the key after it then goes to that menu.
TEST_F(LaunchTest, AWindowWithAMenuEndsTheMenuWait) {
  const platform::WindowHandle application = desktop.AddWindow("APP");
  launcher.RunScript("$)a", "APP");
  Ticks(3);
  EXPECT_EQ(launcher.waitState(), 2);
  desktop.AddMenu(application);
  Ticks(1);
  EXPECT_EQ(launcher.waitState(), 0);
  EXPECT_EQ(desktop.Typed(desktop.MenuOf(application)), "a");
}

// Two Ctrl+C are expected: the one sent when the wait starts, and one more after the text shrank
// from "APP long" to "APP". The third tick sees no change and sends none.
TEST_F(LaunchTest, CopyWaitResendsCtrlCUntilTheFocusTextEmpties) {
  const platform::WindowHandle application = desktop.AddWindow("APP");
  desktop.At(application).text = "APP long";
  launcher.RunScript("$=y", "APP");
  Ticks(1);
  desktop.At(application).text = "APP";  // shorter: Ctrl+C again
  Ticks(1);
  Ticks(1);  // unchanged: no new Ctrl+C
  EXPECT_EQ(std::count_if(desktop.deliveries.begin(), desktop.deliveries.end(),
                          [](const Delivery& d) { return d.key == platform::Key::kControl; }),
            2);
  EXPECT_EQ(launcher.waitState(), 3);
}

// No prompt appears through tick 101; tick 102 asks. The queued No keeps the launch running and
// resets tickCount to 0, so the next question comes after another 101 ticks, and its Yes ends the
// launch.
TEST_F(LaunchTest, TimeoutPromptAfterAHundredTicksBothAnswers) {
  desktop.AddWindow("APP");
  launcher.RunScript("$*250x", "APP");  // (a wait at the very end would close at once)
  prompts.yesNo = {false};
  Ticks(101);  // the tick that reads "$*150", then 100 ticks of waiting
  EXPECT_TRUE(prompts.asked.empty());
  Ticks(1);
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0], "ルカモ－リンク|［APP］に接続できません。\n情報ルカモに戻りますか？");
  EXPECT_TRUE(launcher.running());
  EXPECT_EQ(launcher.tickCount(), 0);
  prompts.yesNo = {true};
  Ticks(100);
  EXPECT_EQ(prompts.asked.size(), 1u);
  Ticks(1);
  EXPECT_EQ(prompts.asked.size(), 2u);
  EXPECT_FALSE(launcher.running());
  EXPECT_EQ(runningChanges, (std::vector<bool>{true, false}));
}

// Ticks in which the target window cannot be found count towards the same 100-tick limit. The
// 101st tick asks, and Yes ends the launch.
TEST_F(LaunchTest, AMissingApplicationWindowCountsTowardsTheTimeout) {
  launcher.RunScript("x", "NOWHERE");
  Ticks(100);
  EXPECT_TRUE(prompts.asked.empty());
  prompts.yesNo = {true};
  Ticks(1);
  EXPECT_EQ(prompts.asked.size(), 1u);
  EXPECT_FALSE(launcher.running());
}

// --- Internet ---------------------------------------------------------------

TEST_F(LaunchTest, ARunningBrowserGetsTheUrlAtOnce) {
  // The URL reaches the viewer unchanged, quotes and "$" included, with no program start and no
  // launch left running. QueryBrowserUrl then returns 0 and the URL field's text.
  const Browser browser = AddBrowser();
  launcher.SendUrlToBrowser("http://site.example/a?q='1'&r=$x");
  ASSERT_THAT(Of(Delivery::kUrl), ::testing::SizeIs(1));
  EXPECT_EQ(Of(Delivery::kUrl)[0].window, browser.viewer);
  EXPECT_EQ(Of(Delivery::kUrl)[0].url, "http://site.example/a?q='1'&r=$x");
  EXPECT_FALSE(launcher.running());
  EXPECT_TRUE(desktop.starts.empty());
  std::string shown;
  EXPECT_EQ(launcher.QueryBrowserUrl(shown), 0);
  EXPECT_EQ(shown, "http://shown.example/");
}

// Nothing is sent; the busy message is shown once.
TEST_F(LaunchTest, ABusyBrowserShowsTheBusyMessageAndGetsNothing) {
  AddBrowser(true);
  launcher.SendUrlToBrowser("http://site.example/");
  EXPECT_TRUE(Of(Delivery::kUrl).empty());
  EXPECT_THAT(prompts.shown, ElementsAre("接続|TAV NetRamblerは、現在動作中です｡\n動作を停止してから、接続してください｡"));
}

// With no browser window, QueryBrowserUrl returns 1 and empties its output argument.
TEST_F(LaunchTest, WithoutABrowserTheDesktopsUrlOpenerShowsTheUrl) {
  desktop.hasUrlOpener = true;
  launcher.SendUrlToBrowser("https://site.example/");
  EXPECT_THAT(desktop.openedUrls, ElementsAre("https://site.example/"));
  EXPECT_FALSE(launcher.running());
  std::string shown = "old";
  EXPECT_EQ(launcher.QueryBrowserUrl(shown), 1);
  EXPECT_EQ(shown, "");
}

// The start callback creates the browser, standing in for the started program. The launch then
// runs a script whose wait keeps the URL back for three ticks, and the fourth tick delivers it to
// the new viewer.
TEST_F(LaunchTest, WithoutBrowserOrOpenerTheBrowserIsStartedAndDriven) {
  Browser browser{};
  desktop.onStart = [&](const SimulatedDesktop::Start&) {
    browser = AddBrowser();
    return 0;
  };
  launcher.SendUrlToBrowser("http://site.example/");
  ASSERT_EQ(desktop.starts.size(), 1u);
  EXPECT_EQ(desktop.starts[0].path, "/opt/dial/TELVOR");
  EXPECT_THAT(desktop.starts[0].arguments, ElementsAre("RAMBLE", "--quiet"));
  EXPECT_TRUE(launcher.running());
  Ticks(3);  // "$*2" read, then two ticks of waiting
  EXPECT_TRUE(Of(Delivery::kUrl).empty());
  Ticks(1);
  ASSERT_EQ(Of(Delivery::kUrl).size(), 1u);
  EXPECT_EQ(Of(Delivery::kUrl)[0].window, browser.viewer);
  EXPECT_FALSE(launcher.running());
}

struct RefusedUrl {
  const char* name;
  const char* url;
};
class RefusedUrls : public LaunchTest, public ::testing::WithParamInterface<RefusedUrl> {};

// Each refused URL produces exactly one message that quotes it, with neither the opener nor a
// program start used.
TEST_P(RefusedUrls, AreNeitherOpenedNorStarted) {
  desktop.hasUrlOpener = true;
  launcher.SendUrlToBrowser(GetParam().url);
  EXPECT_TRUE(desktop.openedUrls.empty());
  EXPECT_TRUE(desktop.starts.empty());
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_THAT(prompts.shown[0], ::testing::HasSubstr(GetParam().url));
}

// These cover an option-like word, a URL without a scheme, a script URL, a file outside the
// catalogue root, a file path that climbs out of the root through "..", and a line break.
INSTANTIATE_TEST_SUITE_P(Urls, RefusedUrls,
                         ::testing::Values(RefusedUrl{"Command", "--help"}, RefusedUrl{"NoScheme", "site.example"},
                                           RefusedUrl{"Script", "javascript:alert(1)"},
                                           RefusedUrl{"FileOutside", "file:///etc/passwd"},
                                           RefusedUrl{"FileClimbingOut", "file:///opt/lode/LODEDATA/../../etc/passwd"},
                                           RefusedUrl{"LineBreak", "http://a.example/\nx"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file URL beneath the catalogue root passes to the opener unchanged.
TEST_F(LaunchTest, AFileInsideTheCatalogueIsAllowed) {
  desktop.hasUrlOpener = true;
  launcher.SendUrlToBrowser("file:///opt/lode/LODEDATA/pages/index.html");
  EXPECT_THAT(desktop.openedUrls, ElementsAre("file:///opt/lode/LODEDATA/pages/index.html"));
}

// The connection text is quoted whole in the one message shown, and no command is delivered even
// though the text contains "$|" and "$!".
TEST_F(LaunchTest, ContentIsDataNeverCommands) {
  // A URL beginning with digits does not join "$*11111", and a "$" in it starts nothing.
  desktop.onStart = [&](const SimulatedDesktop::Start&) {
    AddBrowser();
    return 0;
  };
  launcher.StartConnection("123$|$!", LaunchKind::kInternet);
  Ticks(4);
  EXPECT_FALSE(launcher.running());
  EXPECT_TRUE(Of(Delivery::kCommand).empty());
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_THAT(prompts.shown[0], ::testing::HasSubstr("「123$|$!」"));
}

// --- Velmor -----------------------------------------------------------------

TEST_F(LaunchTest, AConnectedVelmorClientGetsTheTextInItsAnswerWindow) {
  // The running client is not started again. Command 10001 reaches it within five ticks, and once
  // "応答" appears the text is typed into it literally, "$+" included, followed by command 3065.
  const Velmor velmor = AddVelmor("操作可能", true);
  launcher.StartConnection("GO 日本$+", LaunchKind::kVelmor);
  EXPECT_TRUE(desktop.starts.empty());  // the client runs already
  Ticks(5);
  EXPECT_THAT(desktop.Commands(velmor.client), ElementsAre(10001));
  const platform::WindowHandle answer = desktop.AddWindow("応答");
  Ticks(8);
  EXPECT_EQ(desktop.Typed(answer), "GO 日本$+");
  EXPECT_THAT(desktop.Commands(answer), ElementsAre(3065));
  EXPECT_FALSE(launcher.running());
}

TEST_F(LaunchTest, AVelmorClientNotYetConnectedIsDialledFirst) {
  // The command handler plays the dialler: command 2001 disables its own menu item and sets the
  // status line to the connected text, which lets the script go on to 10001.
  const Velmor velmor = AddVelmor("切断状態", false);
  desktop.onCommand = [&](platform::WindowHandle window, int command) {
    if (window == velmor.client && command == 2001) {
      desktop.At(velmor.client).disabledItems.insert(2001);
      desktop.At(velmor.statusLine).text = "操作可能";
    }
  };
  launcher.StartConnection("X", LaunchKind::kVelmor);
  Ticks(10);
  EXPECT_THAT(desktop.Commands(velmor.client), ::testing::Contains(2001));
  EXPECT_THAT(desktop.Commands(velmor.client), ::testing::Contains(10001));
  desktop.AddWindow("応答");
  Ticks(12);
  EXPECT_FALSE(launcher.running());
}

TEST_F(LaunchTest, WithoutAnAnswerWindowTheScriptCyclesWithoutATimeout) {
  // Even after 250 ticks there is no timeout question. The script keeps resending commands to the
  // client, more than ten of them.
  const Velmor velmor = AddVelmor("操作可能", true);
  launcher.StartConnection("X", LaunchKind::kVelmor);
  Ticks(250);
  EXPECT_TRUE(launcher.running());
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_GT(desktop.Commands(velmor.client).size(), 10u);
}

// --- Line checks and program starts -----------------------------------------

TEST_F(LaunchTest, AVelmorConnectionAsksToCutTheInternetLine) {
  // The fixture's desktop and prompts are reassigned on each pass, so every pass starts with no
  // windows, deliveries or queued answers. OK closes the dialer window and lets the client start
  // on the next tick; Cancel leaves the dialer and ends the launch.
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    desktop = SimulatedDesktop();
    prompts = ScriptedPrompts();
    const platform::WindowHandle dialer = desktop.AddWindow("TAV Internet Dialer");
    AddBrowser();
    prompts.okCancel = {ok};
    launcher.StartConnection("X", LaunchKind::kVelmor);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_THAT(prompts.asked[0], ::testing::StartsWith("ルカモ．リンク|ベルモルと接続するために"));
    EXPECT_EQ(desktop.Exists(dialer), !ok);
    Ticks(1);
    if (ok) {
      ASSERT_EQ(desktop.starts.size(), 1u);  // once the line is cut, the client starts
      EXPECT_EQ(desktop.starts[0].path, "/opt/velmor/VELMOS2");
      EXPECT_TRUE(launcher.running());
    } else {
      EXPECT_TRUE(desktop.starts.empty());
      EXPECT_FALSE(launcher.running());
    }
  }
}

// With a connected client present, an internet connection first asks to cut that line, and Cancel
// ends the launch without starting anything.
TEST_F(LaunchTest, AnInternetConnectionAsksToCutTheVelmorLine) {
  AddVelmor("操作可能", true);
  prompts.okCancel = {false};
  launcher.StartConnection("http://a.example/", LaunchKind::kInternet);
  EXPECT_THAT(prompts.asked, ElementsAre(::testing::HasSubstr("ベルモルの\n電話回線を遮断しますか。")));
  Ticks(1);
  EXPECT_TRUE(desktop.starts.empty());
  EXPECT_FALSE(launcher.running());
}

// Both the record and the profile carry velmorLoad = 1. The client is then started through the
// dialup program, with its own path as the only argument, and no line question is asked.
TEST_F(LaunchTest, VelmorThroughTheDialupProgramNeedsNoLineCheck) {
  settings.velmorLoad = 1;
  WriteSettings(profile, settings);
  desktop.AddWindow("TAV Internet Dialer");
  launcher.StartConnection("X", LaunchKind::kVelmor);
  EXPECT_TRUE(prompts.asked.empty());
  ASSERT_EQ(desktop.starts.size(), 1u);
  EXPECT_EQ(desktop.starts[0].path, "/opt/dial/TELVOR");
  EXPECT_THAT(desktop.starts[0].arguments, ElementsAre("/opt/velmor/VELMOS2"));
}

// Any start other than bin/TELVOR fails with a nonzero result. The first directory chosen holds no
// TELVOR, so a message asks again and the dialog reopens there. Only two starts happen (the failed
// default and the good directory), and the good directory is written to the profile.
TEST_F(LaunchTest, AMissingProgramIsFoundThroughTheDirectoryDialogAndStored) {
  const std::string directory = scratch / "bin";
  std::filesystem::create_directories(directory);
  platform::testing::WriteWholeFile(directory + "/TELVOR", "");
  desktop.onStart = [&](const SimulatedDesktop::Start& start) { return start.path == directory + "/TELVOR" ? 0 : 2; };
  prompts.directories = {scratch / "empty", directory};
  launcher.StartConnection("http://a.example/", LaunchKind::kInternet);
  EXPECT_THAT(prompts.asked, ElementsAre("ルカモ－リンク|［/opt/dial/TELVOR］が見つかりません\nディレクトリ名を入力して下さい。",
                                         "directory|/opt/dial", "directory|" + (scratch / "empty")));
  EXPECT_THAT(prompts.shown, ElementsAre("ルカモ－リンク|［" + (scratch / "empty") +
                                         "/TELVOR］が見つかりません\nディレクトリ名を入力しなおして下さい。"));
  ASSERT_EQ(desktop.starts.size(), 2u);
  EXPECT_EQ(desktop.starts[1].path, directory + "/TELVOR");
  SettingsRecord stored;
  ReadSettings(profile, stored);
  EXPECT_EQ(std::string(stored.webPath), directory);
  EXPECT_TRUE(launcher.running());
}

// Every start fails, and the directory dialog has no answers queued. The launch shows the abandon
// message, ends on the next tick, and leaves the stored path unchanged.
TEST_F(LaunchTest, GivingUpOnAMissingProgramEndsTheLaunch) {
  desktop.onStart = [](const SimulatedDesktop::Start&) { return 2; };
  prompts.okCancel = {true};
  launcher.StartConnection("X", LaunchKind::kVelmor);
  EXPECT_THAT(prompts.shown, ElementsAre("ルカモ－リンク|［Wombly for OS/2］との接続を中止します。"));
  Ticks(1);
  EXPECT_FALSE(launcher.running());
  SettingsRecord stored;
  ReadSettings(profile, stored);
  EXPECT_EQ(std::string(stored.velmorPath), "/opt/velmor");
}

// Wine gets the program path joined to the directory, plus an argument built from the entry name
// as "name\name.ECD", and the program runs in that directory without a launch being left running.
TEST_F(LaunchTest, HardDiskEntriesStartTheWindowsProgramThroughWine) {
  EXPECT_TRUE(launcher.StartHardDiskEntry("ZERAZOZI.EXE", "ABC", "/opt/lode"));
  ASSERT_EQ(desktop.starts.size(), 1u);
  EXPECT_EQ(desktop.starts[0].path, "wine");
  EXPECT_THAT(desktop.starts[0].arguments, ElementsAre("/opt/lode/ZERAZOZI.EXE", "ABC\\ABC.ECD"));
  EXPECT_EQ(desktop.starts[0].directory, "/opt/lode");
  EXPECT_FALSE(launcher.running());

  // A failed start returns false and shows a message. The entry name is still passed as a single
  // argument with its spaces and shell characters intact.
  desktop.onStart = [](const SimulatedDesktop::Start&) { return 2; };  // no Wine
  EXPECT_FALSE(launcher.StartHardDiskEntry("ZERAZOZI.EXE", "a b;$(x)", "/opt/lode"));
  EXPECT_EQ(desktop.starts[1].arguments[1], "a b;$(x)\\a b;$(x).ECD");
  EXPECT_THAT(prompts.shown, ElementsAre("情報ルカモ|HARDDISK情報に接続できません"));
}

// Starting a connection while a script runs ends the script first, giving true, false, true.
TEST_F(LaunchTest, OnlyOneLaunchRunsAtATime) {
  desktop.AddWindow("APP");
  launcher.RunScript("$*50x", "APP");
  launcher.StartConnection("X", LaunchKind::kVelmor);
  EXPECT_EQ(runningChanges, (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace kor::catalogue

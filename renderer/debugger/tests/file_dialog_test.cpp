// The file dialogs against a fake file-chooser portal (Python, on a private
// dbus-daemon): the requests of the three operations as the portal recorded
// them, the portal's answers turned into paths, no bus and no portal, the
// open flag seen from another thread, and two threads' dialogs in turn.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_portal.hpp"
#include "xelu/debugger/file_dialog.hpp"

namespace {

using nlohmann::json;
using XELU::FileDialog;
using xelu_portal_test::FakePortal;
using xelu_portal_test::SessionBus;

// The suite shares one bus, while each test that needs a portal starts its own FakePortal as a
// local, so that portal is gone before TearDown runs and before the bus is dropped.
class FileDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus = std::make_unique<SessionBus>(); }
    static void TearDownTestSuite() { bus.reset(); }

    // Repeated before each test because the tests share the process environment, and one of them
    // rewrites DBUS_SESSION_BUS_ADDRESS. A failed ASSERT here skips the test body, but TearDown
    // still runs.
    void SetUp() override {
        ASSERT_TRUE(bus->running()) << "dbus-daemon did not start";
        bus->makeCurrent();
    }
    void TearDown() override { EXPECT_FALSE(FileDialog::isOpen.load()); }

    static inline std::unique_ptr<SessionBus> bus;
};

json answer(const std::string& uri) { return {{"response", 0}, {"uris", {uri}}}; }

TEST_F(FileDialogTest, TheThreeOperationsAskThePortalForWhatTheyNeed) {
    // The portal gives its answers in the order of the requests, so the three calls below must
    // keep this order to get a.json, b.json and folder.
    FakePortal portal(
        json::array({answer("file:///tmp/a.json"), answer("file:///tmp/b.json"), answer("file:///tmp/folder")}));
    ASSERT_TRUE(portal.ready());
    EXPECT_EQ(FileDialog::getOpenFilename({{"JSON", "json"}, {"Textures", "dds,png"}}), "/tmp/a.json");
    EXPECT_EQ(FileDialog::getSaveFilename({{"JSON", "json"}}), "/tmp/b.json");
    EXPECT_EQ(FileDialog::getDirectoryPath(), "/tmp/folder");

    std::vector<json> records = portal.records();
    ASSERT_EQ(records.size(), 3U);
    // The times differ on every run, so they are removed before the records are compared whole.
    // Whole comparison also means that an extra option in a request fails the test.
    for (json& record : records) {
        record.erase("start");
        record.erase("end");
    }
    // The explicit json::array calls matter: a plain brace list of pairs that start with a string
    // would become an object. "dds,png" turns into two patterns, *.dds and *.png, under the single
    // name "Textures".
    const json filters =
        json::array({json::array({"JSON", json::array({json::array({0, "*.json"})})}),
                     json::array({"Textures", json::array({json::array({0, "*.dds"}), json::array({0, "*.png"})})})});
    EXPECT_EQ(records[0], json({{"method", "OpenFile"},
                                {"parent_window", ""},
                                {"title", "Open File"},
                                {"options", {{"handle_token", "<token>"}, {"filters", filters}}}}));
    EXPECT_EQ(records[1], json({{"method", "SaveFile"},
                                {"parent_window", ""},
                                {"title", "Save File"},
                                {"options", {{"handle_token", "<token>"}, {"filters", json::array({filters[0]})}}}}));
    // Choosing a folder is also an OpenFile request, told apart by directory being true. It
    // carries no filters key at all; even an empty list would fail the comparison.
    EXPECT_EQ(records[2], json({{"method", "OpenFile"},
                                {"parent_window", ""},
                                {"title", "Select Folder"},
                                {"options", {{"handle_token", "<token>"}, {"directory", true}}}}));
}

// One portal answers the rows in turn; the last one leaves the bus while
// its request is open.
TEST_F(FileDialogTest, ThePortalsAnswersBecomePathsOrNothing) {
    // An empty path stands for nothing chosen. The quit row has to stay last, because no portal is
    // left to answer a row after it. In the broken escape, "%2." lacks its second hex digit, and
    // the whole URI is refused rather than kept as literal text.
    const struct Row {
        const char* name;
        json answer;
        std::filesystem::path path;
    } rows[] = {
        {"spaces and letters beyond ASCII", answer("file:///tmp/My%20Files/caf%C3%A9%20%E6%97%A5%E6%9C%AC.json"),
         std::filesystem::path(u8"/tmp/My Files/café 日本.json")},
        {"a local host", answer("file://localhost/tmp/x.json"), "/tmp/x.json"},
        {"cancelled", {{"response", 1}}, {}},
        {"ended otherwise", {{"response", 2}}, {}},
        {"not a local file", answer("https://example.invalid/x.json"), {}},
        {"a broken escape", answer("file:///tmp/x%2.json"), {}},
        {"the portal quits", {{"quit", true}}, {}},
    };
    json script = json::array();
    for (const Row& row : rows) {
        script.push_back(row.answer);
    }
    FakePortal portal(script);
    ASSERT_TRUE(portal.ready());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cancelling, an unusable URI and a vanishing portal are all silent, unlike a portal that
        // cannot be reached at all.
        testing::internal::CaptureStderr();
        EXPECT_EQ(FileDialog::getOpenFilename({}), row.path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(FileDialog::isOpen.load());
    }
    // Shows that the empty paths came from requests the portal received, not from calls that
    // failed before asking.
    EXPECT_EQ(portal.records().size(), std::size(rows));
}

TEST_F(FileDialogTest, WithoutABusOrAPortalEachCallSaysSoOnceAndGivesNothing) {
    const struct Row {
        const char* name;
        std::string address;
        const char* errorPart;
    } rows[] = {
        {"no bus", "unix:path=" + (std::filesystem::temp_directory_path() / "xelu-no-bus-here").string(),
         "xelu-no-bus-here"},
        {"a bus without a portal", bus->address(), "org.freedesktop.portal.Desktop"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both rows run in one process and expect different errors, so the dialog code has to look
        // up the bus address anew instead of keeping an earlier connection.
        setenv("DBUS_SESSION_BUS_ADDRESS", row.address.c_str(), 1);
        for (int operation = 0; operation < 3; operation++) {
            testing::internal::CaptureStderr();
            const std::filesystem::path path = (operation == 0)   ? FileDialog::getDirectoryPath()
                                               : (operation == 1) ? FileDialog::getOpenFilename({{"JSON", "json"}})
                                                                  : FileDialog::getSaveFilename({{"JSON", "json"}});
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(path.empty()) << path;
            const std::string prefix = "Cannot initialize file picker: ";
            // Searching backwards from position 0 can match only at the start, so this is a
            // starts-with test.
            EXPECT_EQ(said.rfind(prefix, 0), 0U) << said;
            EXPECT_NE(said.find(row.errorPart), std::string::npos) << said;
            // The first newline must also be the last character, which means exactly one line was
            // printed.
            EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
            EXPECT_FALSE(FileDialog::isOpen.load());
        }
    }
}

TEST_F(FileDialogTest, AnotherThreadSeesTheDialogOpenUntilItEnds) {
    // With hold set, the answer waits for release(), which keeps the dialog open while this thread
    // looks at it.
    FakePortal portal(json::array({{{"response", 0}, {"uris", {"file:///tmp/held.json"}}, {"hold", true}}}));
    ASSERT_TRUE(portal.ready());
    std::filesystem::path chosen;
    std::thread dialog([&] { chosen = FileDialog::getOpenFilename({{"JSON", "json"}}); });
    // Once the portal has the request, the other thread is inside the call, so the checks below do
    // not race with its start.
    ASSERT_EQ(portal.waitRequest(), "OpenFile");
    EXPECT_TRUE(FileDialog::isOpen.load());
    EXPECT_FALSE(XELU::dialogMutex.try_lock()) << "the dialog does not hold the dialog mutex";
    ASSERT_TRUE(portal.release());
    // The join comes before chosen is read, since the other thread writes it.
    dialog.join();
    EXPECT_EQ(chosen, "/tmp/held.json");
    EXPECT_FALSE(FileDialog::isOpen.load());
}

TEST_F(FileDialogTest, TwoThreadsAskingAtOnceGetTheirDialogsOneAfterTheOther) {
    // The delay keeps the first dialog open long enough for an unserialised second request to
    // arrive before its answer.
    FakePortal portal(json::array({{{"response", 0}, {"uris", {"file:///tmp/one.json"}}, {"delay", 0.3}},
                                   {{"response", 0}, {"uris", {"file:///tmp/two.json"}}, {"delay", 0.3}}}));
    ASSERT_TRUE(portal.ready());
    // A starting gate: each thread counts down from 2 and spins until 0, so both ask at nearly the
    // same moment.
    std::atomic<int> waiting{2};
    std::filesystem::path paths[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++) {
        // The index is captured by value, so each thread writes its own slot while the loop moves
        // on.
        threads.emplace_back([&, i] {
            waiting--;
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            paths[i] = FileDialog::getOpenFilename({});
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Either thread may go first, so only the set is checked: two different paths, both from the
    // script, mean each answer was delivered once.
    EXPECT_NE(paths[0], paths[1]);
    for (const std::filesystem::path& path : paths) {
        EXPECT_TRUE(path == "/tmp/one.json" || path == "/tmp/two.json") << path;
    }
    const std::vector<json> records = portal.records();
    ASSERT_EQ(records.size(), 2U);
    // The second request came only after the first one's answer.
    EXPECT_GE(records[1]["start"].get<double>(), records[0]["end"].get<double>());
}

} // namespace

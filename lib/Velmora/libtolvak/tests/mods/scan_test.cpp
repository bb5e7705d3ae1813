// Scanning the mods folder: every kind of entry gives its line on standard
// output and either an opened mod or its error, in the order the directory
// lists the entries (ls -f is the witness of that order); a rescan repeats
// it all.
#include "libtolvak/game.hpp"
#include "libtolvak/mods.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "mod_test_support.hpp"

namespace {

using namespace mod_test;
using tolvak::mods::ModContext;
using tolvak::mods::ModOpenError;

using Failure = std::tuple<std::string, ModOpenError, std::string>; // entry name, error, detail

// Each test gets its own temporary folder and its own context. Tests fill the folder, then compare
// what scan() returns with a list they work out themselves, taking the order from
// directory_order() where it matters.
class ModScan : public ::testing::Test {
protected:
    void SetUp() override {
        mods = dir / "mods";
        fs::create_directories(mods);
        fs::create_directories(dir / "mod_config");
        tolvak::register_config_path(dir);
        // The one registered game: a manifest that names another, as stranger.tkm does with
        // unknown_game, is refused with ModForDifferentGame.
        context.register_game("test_game");
    }

    // Reduces each failure to a tuple that compares with ==, keeping only the last part of its
    // path so that expectations don't depend on the temporary folder. Failures keep the context's
    // order; the printed lines, if asked for, come back sorted.
    std::vector<Failure> scan(std::vector<std::string>* lines = nullptr) {
        ::testing::internal::CaptureStdout();
        const std::vector<tolvak::mods::ModOpenErrorDetails> failures = context.scan_mod_folder(mods);
        // Ends the capture before anything else can return or fail; gtest allows one stdout
        // capture at a time.
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (lines != nullptr) {
            lines->clear();
            std::size_t start = 0;
            // For "a\nb\n" the first pass finds the newline at 1, stores "a" and moves to 2; the
            // second stores "b" and moves to 4, the size, so the final newline adds no empty line.
            // Text without a closing newline gives npos, which takes the rest and ends the loop.
            while (start < out.size()) {
                const std::size_t end = out.find('\n', start);
                lines->push_back(out.substr(start, end - start));
                start = end == std::string::npos ? out.size() : end + 1;
            }
            std::sort(lines->begin(), lines->end());
        }
        std::vector<Failure> result;
        for (const auto& failure : failures) {
            result.emplace_back(failure.mod_path.filename().string(), failure.error, failure.error_param);
        }
        return result;
    }

    // The archive takes a detour through a file because make_zip writes to a path. That file lies
    // beside the mods folder, not in it, and is gone on return, so a scan never lists it.
    std::vector<std::uint8_t> zip_bytes(const std::vector<ZipEntry>& entries) {
        const fs::path file = dir / "memory.zip";
        make_zip(file, entries);
        const std::vector<char> bytes = read_bytes(file);
        fs::remove(file);
        return {bytes.begin(), bytes.end()};
    }

    jorvo_test::TempFolder temp{"jorvo_mod_scan"};
    // Initialised from temp, so it must stay declared after it. Members are destroyed in reverse
    // order, which also means that context goes before temp does.
    fs::path dir = fs::canonical(temp.path());
    fs::path mods;
    ModContext context;
};

TEST_F(ModScan, EveryEntryGivesItsLineAndResult) {
    make_zip(mods / "good.tkm",
             {{"mod.json", manifest_for("good").dump(), true}, {"thumb.png", "png bytes"}, {"thumb.dds", "dds bytes"}});
    // Two dots in the name: the expected line is "Opening mod a.b", so only the last extension is
    // cut off. The id differs from the file name, which makes the lookup by file name below
    // meaningful.
    make_zip(mods / "a.b.tkm", {{"mod.json", manifest_for("dotted").dump()}, {"thumb.png", ""}});
    write_text(mods / "bad.tkm", "plain text, no zip");
    // A mod.json in a subfolder of the container does not count as the manifest, so this entry
    // gives MissingModJson.
    make_zip(mods / "nomanifest.tkm", {{"readme.txt", "hi"}, {"sub/mod.json", manifest_for("hidden").dump()}});
    make_zip(mods / "brokenjson.tkm", {{"mod.json", "{\"id\": "}});
    write_mod_folder(mods / "loose", manifest_for("loose"), {{"thumb.png", "loose png"}});
    fs::create_directories(mods / "empty_folder");
    make_zip(mods / "twin_a.tkm", {{"mod.json", manifest_for("twin").dump()}});
    write_mod_folder(mods / "twin_b", manifest_for("twin"));
    make_zip(mods / "stranger.tkm", {{"mod.json", manifest_for("stranger", "unknown_game").dump()}});
    write_mod_folder(mods / "stranger_again", manifest_for("stranger"));
    write_text(mods / "readme.txt", "read me");
    write_text(mods / "noext", "x");
    // The extension alone does not make a mod: this link leads to nothing and the pipe below is no
    // regular file, so both are expected as skipped non-mods.
    fs::create_symlink(mods / "missing.tkm", mods / "dangling.tkm");
    // Opening a FIFO for reading blocks until a writer comes, so a scan that tried to open this
    // entry would hang the test.
    ASSERT_EQ(::mkfifo((mods / "pipe.tkm").c_str(), 0600), 0);

    // These buffers are locals that outlive both scans, so the test holds whether or not
    // registration copies the bytes.
    const std::vector<std::uint8_t> memory_good = zip_bytes({{"mod.json", manifest_for("mem_good").dump()}});
    const std::vector<std::uint8_t> memory_shadowed = zip_bytes({{"mod.json", manifest_for("other").dump()}});
    const std::string junk = "no zip in memory";
    const std::vector<std::uint8_t> memory_bad(junk.begin(), junk.end());
    context.register_embedded_mod("mem_good", memory_good);
    context.register_embedded_mod("good", memory_shadowed); // a mod of that id comes from the folder
    context.register_embedded_mod("mem_bad", memory_bad);
    context.register_embedded_mod("mem_bad", memory_good); // the first registration stays

    // What each entry gives, and, for the pairs that share an id, what the
    // one the directory lists second gives.
    const std::map<std::string, Failure> per_entry = {
        {"bad.tkm", {"bad.tkm", ModOpenError::InvalidZipFile, ""}},
        {"nomanifest.tkm", {"nomanifest.tkm", ModOpenError::MissingModJson, ""}},
        {"brokenjson.tkm", {"brokenjson.tkm", ModOpenError::ModJsonParseFailed, ""}},
        {"empty_folder", {"empty_folder", ModOpenError::MissingModJson, ""}},
        {"stranger.tkm", {"stranger.tkm", ModOpenError::ModForDifferentGame, "unknown_game"}},
    };
    std::vector<Failure> expected;
    bool twin_seen = false;
    bool stranger_seen = false;
    // Replays the directory's order to predict the failures. If twin_b is listed before
    // twin_a.tkm, the first only sets twin_seen and the second adds a DuplicateModFound for
    // twin_a.tkm with the detail "twin". Names that match no branch, such as good.tkm or
    // readme.txt, add nothing.
    for (const std::string& name : directory_order(mods)) {
        if (name == "twin_a.tkm" || name == "twin_b") {
            if (twin_seen) {
                expected.emplace_back(name, ModOpenError::DuplicateModFound, "twin");
            }
            twin_seen = true;
        } else if (name == "stranger.tkm" || name == "stranger_again") {
            // The refused mod's id stays taken: whichever comes second is a duplicate.
            if (stranger_seen) {
                expected.emplace_back(name, ModOpenError::DuplicateModFound, "stranger");
            } else if (name == "stranger.tkm") {
                // With the container first there are two failures, this one and the folder's
                // duplicate. With the folder first it opens, and the container's duplicate is the
                // only one.
                expected.push_back(per_entry.at(name));
            }
            stranger_seen = true;
        } else if (const auto found = per_entry.find(name); found != per_entry.end()) {
            expected.push_back(found->second);
        }
    }
    // In-memory mods come after all folder entries, whatever the directory order, and fail under
    // their registered id. The shadowed "good" is passed over without a failure.
    expected.emplace_back("mem_bad", ModOpenError::InvalidZipFile, "");

    std::vector<std::string> lines;
    EXPECT_EQ(scan(&lines), expected);
    // An entry gets its "Opening" line even when it then fails, as both twins and both strangers
    // show. In-memory mods print none, so neither mem_good nor mem_bad appears here.
    std::vector<std::string> expected_lines = {
        "Opening mod good",
        "Opening mod a.b",
        "Opening mod bad",
        "Opening mod nomanifest",
        "Opening mod brokenjson",
        "Opening mod loose",
        "Opening mod empty_folder",
        "Opening mod twin_a",
        "Opening mod twin_b",
        "Opening mod stranger",
        "Opening mod stranger_again",
        "Skipping non-mod readme.txt",
        "Skipping non-mod noext",
        "Skipping non-mod dangling.tkm",
        "Skipping non-mod pipe.tkm",
    };
    std::sort(expected_lines.begin(), expected_lines.end());
    EXPECT_EQ(lines, expected_lines);

    std::set<std::string> opened;
    for (const auto& mod : context.opened_mods) {
        opened.insert(mod.manifest.mod_id);
    }
    // The stranger folder opens when the directory lists it before the
    // container for another game.
    const std::vector<std::string> order = directory_order(mods);
    // Both names were created above, so the search finds one and the result can be dereferenced.
    const auto first_stranger = std::find_if(order.begin(), order.end(), [](const std::string& name) {
        return name == "stranger.tkm" || name == "stranger_again";
    });
    const bool stranger_opened = *first_stranger == "stranger_again";
    // The id "other" must not turn up: it belongs to the in-memory bytes registered as "good",
    // which the folder's mod shadows.
    std::set<std::string> expected_opened = {"good", "dotted", "loose", "twin", "mem_good"};
    if (stranger_opened) {
        expected_opened.insert("stranger");
    }
    EXPECT_EQ(opened, expected_opened);
    // The set would hide an id opened twice; comparing sizes brings that out.
    EXPECT_EQ(context.mod_order.size(), opened.size());

    const std::vector<char>& thumbnail = context.get_mod_thumbnail("good");
    EXPECT_EQ(std::string(thumbnail.begin(), thumbnail.end()), "dds bytes") << "thumb.dds comes first";
    EXPECT_TRUE(context.get_mod_thumbnail("dotted").empty()) << "an empty thumb.png is the thumbnail";
    // The two iterators come from separate calls, which works only while the function returns a
    // reference to one stored vector.
    EXPECT_EQ(std::string(context.get_mod_thumbnail("loose").begin(), context.get_mod_thumbnail("loose").end()),
              "loose png");
    EXPECT_EQ(context.get_mod_id_from_filename("a.b.tkm"), "dotted");
    EXPECT_EQ(context.get_mod_filename("mem_good"), fs::path{});
    // The lookup has a single answer because mem_good is the only in-memory mod that opened.
    EXPECT_EQ(context.get_mod_id_from_filename(""), "mem_good") << "an in-memory mod has an empty file name";

    // A rescan starts from nothing and reports the same.
    EXPECT_EQ(scan(&lines), expected);
    EXPECT_EQ(lines, expected_lines);
    EXPECT_EQ(context.opened_mods.size(), opened.size());
}

// Opens of files in a folder, as the kernel reports them.
class OpenWatch {
public:
    // Watching begins here, so build the files first: writing them opens them too. inotify covers
    // the folder and its direct entries but not what lies in subfolders, so each folder needs its
    // own watch. If inotify_init1 fails, adding the watch to -1 fails as well and the one check
    // reports both.
    explicit OpenWatch(const fs::path& folder) {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(::inotify_add_watch(fd, folder.c_str(), IN_OPEN | IN_ACCESS), 0);
    }
    ~OpenWatch() { ::close(fd); }
    // The names opened or read since the watch began ("." for the folder).
    std::vector<std::string> names() const {
        // Reading takes the events off the queue, so a second call returns only what happened
        // since the first.
        std::vector<std::string> seen;
        // Aligned because the events are read in place through a cast. An event is at most 16 +
        // 255 + 1 = 272 bytes, so one always fits.
        alignas(inotify_event) char buffer[4096];
        ssize_t size = 0;
        // On an empty queue the non-blocking descriptor makes read return -1, which ends the loop
        // instead of waiting.
        while ((size = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                seen.emplace_back(event->len > 0 ? event->name : ".");
                // Events vary in length: len counts the name with its null padding, so a len of 16
                // means a step of 32 bytes. It is 0 when the event concerns the watched folder
                // itself.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }

private:
    int fd = -1;
};

TEST_F(ModScan, NothingOfAModIsReadOutsideItsFolder) {
    // What the links lead to: a mod folder and files of every kind, outside
    // the mods folder.
    const fs::path outside = dir / "outside";
    write_mod_folder(outside / "elsewhere", manifest_for("elsewhere"));
    write_text(outside / "mod.json", manifest_for("stolen").dump());
    write_text(outside / "thumb.png", "outside png");
    write_text(outside / "mod_binary.bin", "outside code");
    write_text(outside / "mod_syms.bin", "outside symbols");

    struct LinkCase {
        const char* mod;   // the entry of the mods folder
        const char* link;  // the link in it ("" for the entry itself)
        fs::path target;   // where the link leads
        ModOpenError code; // the mod's error, Good when it opens
        std::string detail;
    };
    // The relative target is resolved from the folder that holds the link: from mods/relative, two
    // levels up is dir, then outside/thumb.png. The target of "inside" stays within its own mod
    // folder, so that link is allowed.
    const std::vector<LinkCase> cases = {
        {"manifest", "mod.json", outside / "mod.json", ModOpenError::ErrorReadingModFiles, "mod.json"},
        {"thumbnail", "thumb.png", outside / "thumb.png", ModOpenError::ErrorReadingModFiles, "thumb.png"},
        {"code", "mod_binary.bin", outside / "mod_binary.bin", ModOpenError::ErrorReadingModFiles, "mod_binary.bin"},
        {"symbols", "mod_syms.bin", outside / "mod_syms.bin", ModOpenError::ErrorReadingModFiles, "mod_syms.bin"},
        {"relative", "thumb.png", "../../outside/thumb.png", ModOpenError::ErrorReadingModFiles, "thumb.png"},
        // A link to nothing reads as a missing file.
        {"dangling", "thumb.png", outside / "no_such_file", ModOpenError::Good, ""},
        {"linked_folder", "", outside / "elsewhere", ModOpenError::ErrorReadingModFiles, "linked_folder"},
        {"inside", "thumb.png", "pictures/real.png", ModOpenError::Good, ""},
    };
    for (const LinkCase& row : cases) {
        const fs::path entry = mods / row.mod;
        // Here the entry itself is the link. Going on would write the mod's files through it into
        // outside/elsewhere.
        if (*row.link == '\0') {
            fs::create_directory_symlink(row.target, entry);
            continue;
        }
        fs::create_directories(entry / "pictures");
        write_mod_folder(entry, manifest_for(row.mod), {{"pictures/real.png", "inside png"}});
        // Clears the way for the link, since create_symlink fails on an existing name such as the
        // mod.json just written. Where there is no such file, remove does nothing.
        fs::remove(entry / row.link);
        fs::create_symlink(row.target, entry / row.link);
    }
    // A link inside the mods folder to a mod folder in it stays allowed.
    write_mod_folder(mods / "real_folder", manifest_for("real_folder"));
    fs::create_directory_symlink("real_folder", mods / "alias");

    // Created after the last write to these folders and before the scan, so that only the scan's
    // own opens are recorded.
    const OpenWatch outside_opens(outside);
    const OpenWatch elsewhere_opens(outside / "elsewhere");
    std::vector<Failure> failures = scan();
    std::vector<Failure> expected = {{"alias", ModOpenError::DuplicateModFound, "real_folder"}};
    for (const LinkCase& row : cases) {
        if (row.code != ModOpenError::Good) {
            expected.emplace_back(row.mod, row.code, row.detail);
        }
    }
    // Whichever of the folder and its alias the directory lists second is
    // the duplicate.
    const std::vector<std::string> order = directory_order(mods);
    // The earlier position in the listing wins: if alias comes first it opens and real_folder is
    // the duplicate. The detail is the shared id in both cases. This must run before the sort
    // below, while the entry is still at the front.
    if (std::find(order.begin(), order.end(), "alias") < std::find(order.begin(), order.end(), "real_folder")) {
        expected.front() = {"real_folder", ModOpenError::DuplicateModFound, "real_folder"};
    }
    std::sort(failures.begin(), failures.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(failures, expected);
    // Not even "." may appear, so listing an outside folder would fail the test too. Looking at a
    // path with stat raises neither of the watched events.
    EXPECT_EQ(outside_opens.names(), std::vector<std::string>{});
    EXPECT_EQ(elsewhere_opens.names(), std::vector<std::string>{});

    std::set<std::string> opened;
    for (const auto& mod : context.opened_mods) {
        opened.insert(mod.manifest.mod_id);
    }
    EXPECT_EQ(opened, (std::set<std::string>{"dangling", "inside", "real_folder"}));
    EXPECT_TRUE(context.get_mod_thumbnail("dangling").empty());
    const std::vector<char>& thumbnail = context.get_mod_thumbnail("inside");
    EXPECT_EQ(std::string(thumbnail.begin(), thumbnail.end()), "inside png");
}

TEST_F(ModScan, AnEmptyOrMissingFolder) {
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(context.num_opened_mods(), 0u);
    // scan() reads this member, so changing it redirects the next scans. A folder that does not
    // exist gives no failure, just as an empty one does.
    mods = dir / "no_such_folder";
    EXPECT_TRUE(scan().empty());
    const std::vector<std::uint8_t> bytes = zip_bytes({{"mod.json", manifest_for("from_memory").dump()}});
    context.register_embedded_mod("from_memory", bytes);
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(context.num_opened_mods(), 1u) << "in-memory mods open without a folder";
}

TEST_F(ModScan, OpeningAPathDirectly) {
    write_text(dir / "file.tkm", "x");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A pipe that a scan would skip gives NotFileOrFolder when opened by path. The last row is a
    // folder that exists but has no mod.json directly in it.
    const struct {
        fs::path path;
        ModOpenError error;
    } rows[] = {
        {dir / "nothing_here", ModOpenError::ModDoesNotExist},
        {dir / "fifo", ModOpenError::NotFileOrFolder},
        {dir / "file.tkm", ModOpenError::InvalidZipFile},
        {dir, ModOpenError::MissingModJson},
    };
    for (const auto& row : rows) {
        // Filled beforehand so that the check below proves the call clears the detail, rather than
        // finding it empty by chance.
        std::string detail = "stale";
        EXPECT_EQ(context.open_mod_from_path(row.path, detail, {}, true), row.error) << row.path;
        EXPECT_EQ(detail, "") << row.path;
    }
}

} // namespace

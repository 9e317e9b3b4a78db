// Attacks of one user on another's conversions, and of a user on root's:
// the attacker owns or shares the record's directory and changes its names
// while the victim's runs go on. The victim's files never change, and every
// run gives the status and message of a refusal or of a conversion. The
// two users are made up for the test (root runs these, as itself and as
// them); their numbers are taken by no one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e.h"
#include "os/file_io.h"
#include "rec2csv.h"

namespace rec2csv_test {
namespace {

namespace fs = std::filesystem;

constexpr unsigned attacker = 61501;
constexpr unsigned user = 61502;
constexpr unsigned root = 0;

const std::string header = example_header();
const std::string samples = example_samples();
const std::string expected = golden("RUN1.csv");
const std::string old_csv = repeated("an earlier line\n", 2000);
// Longer than a CSV, so that a write from offset 0 would keep a tail.
const std::string precious = repeated("precious, never to be written\n", 1000);

// Skips the test unless root can act as the made-up users.
#define NEEDS_ROOT()                                                        \
  do {                                                                      \
    if (geteuid() != 0) GTEST_SKIP() << "only root can act as two users";   \
    if (target_is_windows()) {                                              \
      GTEST_SKIP() << "Windows has no owners of links and FIFOs to refuse"; \
    }                                                                       \
  } while (false)

const char* victim_name(unsigned victim) {
  return victim == root ? "root" : "another user";
}

// Starts `rounds` rounds of `step` as `who`, in a child process; the test
// stops it when its own runs are done.
template <class Step>
pid_t start_as(unsigned who, int rounds, Step step) {
  const pid_t child = fork();
  if (child == 0) {
    if (!become(who)) _exit(1);
    for (int i = 0; i < rounds; ++i) step();
    _exit(0);
  }
  return child;
}

void stop(pid_t child) {
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

void own(const std::string& path, unsigned who, unsigned mode) {
  ASSERT_EQ(lchown(path.c_str(), who, who), 0);
  if (mode != 0) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
}

// A test's folder that both users reach, with the victim's secret file in a
// folder of the victim's own, and the record's directory `d`: the
// attacker's own, or a shared sticky one like /tmp.
struct arena {
  temp_dir top;
  std::string secret;
  std::string d;
  arena(unsigned victim, bool shared) {
    own(top.path, root, 0755);
    const std::string vault = top.path + "/vault";
    fs::create_directory(vault);
    secret = vault + "/secret.txt";
    lay_out(vault, {{"secret.txt", precious}});
    own(secret, victim, 0600);
    own(vault, victim, 0700);
    d = top.path + "/d";
    fs::create_directory(d);
    if (shared) {
      own(d, root, 01777);
    } else {
      own(d, attacker, 0755);
    }
    lay_out(d, {{"R1.hdr", header}, {"R1.dat", samples}});
    own(d + "/R1.hdr", attacker, 0644);
    own(d + "/R1.dat", attacker, 0644);
  }
};

run_options as(unsigned victim, std::vector<std::string> args) {
  run_options options;
  options.args = std::move(args);
  options.user = victim;
  return options;
}

// The attacker flips R1.csv between a FIFO and a link to the victim's
// secret file while the victim converts R1 again and again: every run is
// refused, and the secret file never changes.
TEST(Attacks, AFifoFlippedWithALinkNeverWritesTheVictimsFile) {
  NEEDS_ROOT();
  for (const unsigned victim : {root, user}) {
    SCOPED_TRACE(victim_name(victim));
    // Root is attacked in a directory of the attacker's; a user in a shared
    // sticky one, where Linux would follow the link if allowed to.
    arena a(victim, victim != root);
    const file_state before = state_of(a.secret);
    const std::string csv = a.d + "/R1.csv";
    const std::string fifo = a.d + "/f", link = a.d + "/l";
    ASSERT_EQ(mkfifo(csv.c_str(), 0666), 0);
    own(csv, attacker, 0666);
    const pid_t flipper = start_as(attacker, 2000000, [&] {
      mkfifo(fifo.c_str(), 0666);
      rename(fifo.c_str(), csv.c_str());
      symlink(a.secret.c_str(), link.c_str());
      rename(link.c_str(), csv.c_str());
    });
    for (int round = 0; round < 300; ++round) {
      const run_result r = run_rec2csv(a.d, as(victim, {"R1"}));
      ASSERT_EQ(r.status, 1) << "round " << round;
      ASSERT_EQ(r.out, cant_write("R1.csv")) << "round " << round;
      ASSERT_EQ(r.err, "");
    }
    stop(flipper);
    const file_state after = state_of(a.secret);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_TRUE(after.bytes == before.bytes);
  }
}

// The attacker swaps the directory of the path, which holds the record, for
// a link to a directory of root's, between the victim's reading of the
// inputs and its writing of the CSV: the CSV lands beside the inputs read,
// or the record is not found; root's file never changes.
TEST(Attacks, ADirectorySwappedForALinkNeverRedirectsTheCsv) {
  NEEDS_ROOT();
  arena a(root, false);
  const std::string guarded = a.top.path + "/guarded";
  fs::create_directory(guarded);
  lay_out(guarded, {{"R1.csv", precious}});
  own(guarded, root, 0700);
  const file_state before = state_of(guarded + "/R1.csv");
  const std::string sub = a.d + "/sub", real = a.d + "/real";
  fs::create_directory(sub);
  lay_out(sub, {{"R1.hdr", header}, {"R1.dat", samples}});
  own(sub, attacker, 0755);
  const pid_t swapper = start_as(attacker, 2000000, [&] {
    rename(sub.c_str(), real.c_str());
    symlink(guarded.c_str(), sub.c_str());
    unlink(sub.c_str());
    rename(real.c_str(), sub.c_str());
  });
  int converted = 0;
  for (int round = 0; round < 300; ++round) {
    const run_result r = run_rec2csv(a.d, as(root, {"sub/R1"}));
    if (r.status == 0) {
      ASSERT_EQ(r.out, "") << "round " << round;
      ++converted;
    } else {
      ASSERT_EQ(r.status, 1) << "round " << round;
      ASSERT_EQ(r.out, cant_find("sub/R1.hdr")) << "round " << round;
    }
  }
  stop(swapper);
  const file_state after = state_of(guarded + "/R1.csv");
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_TRUE(after.bytes == before.bytes);
  // The swapper stopped anywhere: the record's own directory is the one
  // that is no link.
  const std::string landed = read_file(
      (fs::is_symlink(sub) || !fs::exists(sub) ? real : sub) + "/R1.csv");
  if (converted > 0) {
    EXPECT_TRUE(landed == expected) << landed.size() << " bytes";
  }
  std::printf("300 runs during directory swaps: %d converted\n", converted);
}

// Reads from the FIFO `path` as the attacker until told to stop by the
// file `done`; exits 0 when no byte came.
pid_t start_reader(const std::string& path, const std::string& done) {
  readiness ready = make_readiness();
  const pid_t child = fork();
  if (child == 0) {
    if (!become(attacker)) _exit(2);
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) _exit(3);
    say_ready(ready);
    // Bounded at half a minute; a writer's close wakes poll at once ever
    // after, so the wait is a pause as well.
    for (int i = 0; i < 6000; ++i) {
      pollfd readable{fd, POLLIN, 0};
      poll(&readable, 1, 5);
      usleep(1000);
      char byte;
      if (read(fd, &byte, 1) > 0) _exit(1);
      if (access(done.c_str(), F_OK) == 0) _exit(0);
    }
    _exit(4);
  }
  // The reader holds the FIFO open before the victim's run starts.
  wait_ready(ready);
  return child;
}

// Another user's FIFO named like the CSV, in a shared directory: refused
// before a byte goes to it, whether someone reads it or not, and at once.
TEST(Attacks, AnotherUsersFifoGetsNoByte) {
  NEEDS_ROOT();
  for (const unsigned victim : {root, user}) {
    for (const bool reader : {false, true}) {
      SCOPED_TRACE(std::string(victim_name(victim)) +
                   (reader ? ", with a reader" : ", without a reader"));
      arena a(victim, true);
      const std::string csv = a.d + "/R1.csv";
      ASSERT_EQ(mkfifo(csv.c_str(), 0666), 0);
      own(csv, attacker, 0666);
      const std::string done = a.top.path + "/done";
      const pid_t listener = reader ? start_reader(csv, done) : -1;
      const run_result r = run_rec2csv(a.d, as(victim, {"R1"}));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, cant_write("R1.csv"));
      if (reader) {
        lay_out(a.top.path, {{"done", ""}});
        int status = 0;
        waitpid(listener, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the reader got bytes, or ended with " << status;
      }
    }
  }
}

// The inputs by the rule of the outputs: a link of another user's is not
// followed, whatever it leads to, so that whoever planted it cannot read
// through the CSV or the picture what the victim may read; the victim's
// own links and root's are followed.
TEST(Attacks, InputsAreReachedOnlyThroughTrustedLinks) {
  NEEDS_ROOT();
  const file_spec theirs{"d", "", file_kind::directory, 0755, attacker};
  const file_spec mine{"d", "", file_kind::directory, 0755, user};
  const file_spec secret_header{"secret.hdr", header, file_kind::regular, 0600,
                                root};
  const file_spec secret_samples{"secret.dat", samples, file_kind::regular,
                                 0600, root};
  const file_spec readable_samples{"shared.dat", samples, file_kind::regular,
                                   0644, root};
  // clang-format off
  const run_case cases[] = {
      {"root, another user's link as the samples",
       {theirs, secret_samples, {"d/K.hdr", header, file_kind::regular, 0644,
        attacker}, {"d/K.dat", "../secret.dat", file_kind::symlink, 0,
        attacker}},
       {"d/K"}, cant_find("d/K.dat"), "", 1, {}, as(root, {})},
      {"root, another user's link as the header",
       {theirs, secret_header, {"d/K.hdr", "../secret.hdr",
        file_kind::symlink, 0, attacker}, {"d/K.dat", samples,
        file_kind::regular, 0644, attacker}},
       {"--plot", "d/K"}, cant_find("d/K.hdr"), "", 1, {}, as(root, {})},
      {"a user, another user's link as the samples",
       {mine, readable_samples, {"d/K.hdr", header, file_kind::regular, 0644,
        user}, {"d/K.dat", "../shared.dat", file_kind::symlink, 0, attacker}},
       {"d/K"}, cant_find("d/K.dat"), "", 1, {}, as(user, {})},
      {"a user, root's link as the samples: followed",
       {mine, readable_samples, {"d/K.hdr", header, file_kind::regular, 0644,
        user}, {"d/K.dat", "../shared.dat", file_kind::symlink}},
       {"d/K"}, "", "", 0, {{"d/K.csv", expected}}, as(user, {})},
      {"a user, their own link as the samples: followed",
       {mine, readable_samples, {"d/K.hdr", header, file_kind::regular, 0644,
        user}, {"d/K.dat", "../shared.dat", file_kind::symlink, 0, user}},
       {"d/K"}, "", "", 0, {{"d/K.csv", expected}}, as(user, {})},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// Another user's FIFO as a record's header, held open by its owner and
// never written: the record is not found at once, and the next record of
// the batch converts. A FIFO of the caller's own is read as before.
TEST(Attacks, AnotherUsersFifoAsAnInputHoldsNoBatch) {
  NEEDS_ROOT();
  for (const unsigned victim : {root, user}) {
    SCOPED_TRACE(victim_name(victim));
    arena a(victim, true);
    lay_out(a.d,
            {{"GOOD.hdr", header}, {"GOOD.dat", samples}, {"R.dat", samples}});
    const std::string fifo = a.d + "/R.hdr";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    own(fifo, attacker, 0666);
    // The attacker holds the FIFO open for writing, and writes nothing.
    readiness ready = make_readiness();
    const pid_t holder = fork();
    if (holder == 0) {
      if (!become(attacker)) _exit(1);
      const int fd = open(fifo.c_str(), O_RDWR);
      if (fd < 0) _exit(2);
      say_ready(ready);
      pause();
      _exit(0);
    }
    wait_ready(ready);
    const run_result r = run_rec2csv(a.d, as(victim, {"R", "GOOD"}));
    stop(holder);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, cant_find("R.hdr"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(a.d + "/GOOD.csv") == expected);
    EXPECT_FALSE(fs::exists(a.d + "/R.csv"));
  }
}

// Another user holds the temporary name of the victim's CSV or picture, as
// a file, a link to the victim's secret file, a FIFO or a directory: the
// victim's run takes another name, converts, and leaves the squatter's
// name as it was. The squatter may also wait for a leftover of the
// victim's own and swap their file in at the moment the run opens the
// leftover to take it: the run, which checked the file it opened, must not
// remove the one the name now holds.
TEST(Attacks, SquattedTemporaryNamesAreSkipped) {
  NEEDS_ROOT();
  const std::string picture = documentation("RUN1.svg");
  struct squat {
    const char* name;
    file_kind kind;
    const char* bytes;
    bool swapped_in_when_opened = false;  // for a leftover of the victim's
  };
  const squat squats[] = {
      {"a file", file_kind::regular, "squatted"},
      {"a link to the secret file", file_kind::symlink, "../vault/secret.txt"},
      {"a FIFO", file_kind::fifo, ""},
      {"a directory", file_kind::directory, ""},
      {"a file swapped for the victim's leftover", file_kind::regular,
       "squatted", true},
  };
  for (const unsigned victim : {root, user}) {
    for (const squat& q : squats) {
      for (const bool first : {false, true}) {
        SCOPED_TRACE(std::string(victim_name(victim)) + ", " + q.name +
                     (first ? ", first conversion" : ", replacement"));
        arena a(victim, true);
        if (!first) {
          lay_out(a.d, {{"R1.csv", old_csv}, {"R1.svg", "old"}});
          own(a.d + "/R1.csv", victim, 0644);
          own(a.d + "/R1.svg", victim, 0644);
        }
        std::vector<pid_t> swaps;
        for (const char* name :
             {".R1.csv.rec2csv-new", ".R1.svg.rec2csv-new"}) {
          if (!q.swapped_in_when_opened) {
            lay_out(a.d, {{name, q.bytes, q.kind}});
            own(a.d + "/" + name, attacker,
                q.kind == file_kind::symlink ? 0 : 0777);
            continue;
          }
          const std::string swap = a.top.path + "/" + name;
          lay_out(a.top.path, {{name, q.bytes, q.kind}});
          own(swap, attacker, 0777);
          lay_out(a.d, {{name, "partial"}});
          own(a.d + "/" + name, victim, 0600);
          swaps.push_back(swap_when_opened(a.d + "/" + name, swap));
        }
        if (!swaps.empty() && swaps.front() < 0) {
          std::printf("skipped without fanotify's permission events: %s\n",
                      q.name);
          continue;
        }
        const file_state secret = state_of(a.secret);
        // The squatter's file that the name must hold after the run.
        const file_state csv_squat =
            state_of((q.swapped_in_when_opened ? a.top.path : a.d) +
                     "/.R1.csv.rec2csv-new");
        const run_result r = run_rec2csv(a.d, as(victim, {"--plot", "R1"}));
        for (const pid_t swapper : swaps) stop(swapper);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_file(a.d + "/R1.csv") == expected);
        EXPECT_TRUE(read_file(a.d + "/R1.svg") == picture);
        const file_state after = state_of(a.d + "/.R1.csv.rec2csv-new");
        EXPECT_EQ(after.kind, csv_squat.kind);
        EXPECT_EQ(after.inode, csv_squat.inode);
        EXPECT_TRUE(after.bytes == csv_squat.bytes);
        EXPECT_TRUE(state_of(a.secret).bytes == secret.bytes);
        // Nothing of the victim's stays beside the squatted names.
        EXPECT_EQ(leftovers(a.d).size(), 2u);
      }
    }
  }
}

// Where .LEAF.rec2csv-new with a further suffix would pass the longest
// name, another user holding the plain name stops no first conversion, and
// a killed run's leftover under the short name of a long CSV is taken away.
TEST(Attacks, LongNamesTakeAShortTemporaryName) {
  NEEDS_ROOT();
  for (const unsigned victim : {root, user}) {
    for (const std::size_t length : {232u, 238u, 251u}) {
      SCOPED_TRACE(std::string(victim_name(victim)) + ", " +
                   std::to_string(length) + " bytes");
      arena a(victim, true);
      const std::string base(length, 'n');
      lay_out(a.d, {{base + ".hdr", header}, {base + ".dat", samples}});
      const std::string plain = "." + base + ".csv.rec2csv-new";
      if (plain.size() <= 255) {
        lay_out(a.d, {{plain, "squatted"}});
        own(a.d + "/" + plain, attacker, 0666);
      }
      char stem[rec2csv::temporary_room];
      rec2csv::temporary_stem(base + ".csv", stem);
      ASSERT_LT(std::string(stem).size(), 40u);
      lay_out(a.d, {{stem, "partial"}});
      own(a.d + "/" + stem, victim, 0600);
      const run_result r = run_rec2csv(a.d, as(victim, {base}));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(read_file(a.d + "/" + base + ".csv") == expected);
      EXPECT_EQ(leftovers(a.d).size(), plain.size() <= 255 ? 1u : 0u);
    }
  }
}

// Root replacing a user's changed CSV gives the new file that user's owner,
// group and permission bits, so its owner can replace it again.
TEST(Attacks, RootReplacingAUsersCsvKeepsItTheirs) {
  NEEDS_ROOT();
  arena a(user, true);
  const std::string csv = a.d + "/R1.csv";
  lay_out(a.d, {{"R1.csv", old_csv}});
  own(csv, user, 0640);
  const run_result r = run_rec2csv(a.d, as(root, {"R1"}));
  EXPECT_EQ(r.status, 0);
  struct stat info;
  ASSERT_EQ(lstat(csv.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, user);
  EXPECT_EQ(info.st_gid, user);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_TRUE(read_file(csv) == expected);
  // The owner can replace it again in the shared directory.
  lay_out(a.d, {{"R1.hdr", header_of("5", "1", "0.25", "-3")}});
  EXPECT_EQ(run_rec2csv(a.d, as(user, {"R1"})).status, 0);
  EXPECT_FALSE(read_file(csv) == expected);
}

// A POSIX ACL as Linux keeps it in its extended attributes: a version, then
// each entry's tag, bits and user or group (none for the owner, the owning
// group, the mask and others).
struct acl_entry {
  std::uint32_t tag, bits, id;
};
constexpr std::uint32_t no_id = 0xffffffff;

std::string acl_of(std::initializer_list<acl_entry> entries) {
  std::string bytes;
  const auto add = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    }
  };
  add(2, 4);  // the version
  for (const acl_entry& e : entries) {
    add(e.tag, 2);
    add(e.bits, 2);
    add(e.id, 4);
  }
  return bytes;
}

// The owner may read and write, the user `reader` read, the owning group
// and others nothing. Its mask makes the group bits of the mode read r--,
// which a copy of the mode alone would give the owning group.
std::string acl_granting(unsigned reader) {
  return acl_of({{0x01, 6, no_id},
                 {0x02, 4, reader},
                 {0x04, 0, no_id},
                 {0x10, 4, no_id},
                 {0x20, 0, no_id}});
}

std::string access_list(const std::string& path,
                        const char* name = "system.posix_acl_access") {
  char value[512];
  const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string()
               : std::string(value, static_cast<std::size_t>(n));
}

// The default ACL of a folder that gives the user `reader` read and write
// on every new file, the owning group and others nothing.
std::string default_acl_granting(unsigned reader) {
  return acl_of({{0x01, 7, no_id},
                 {0x02, 6, reader},
                 {0x04, 0, no_id},
                 {0x10, 7, no_id},
                 {0x20, 0, no_id}});
}

// A replacement grants no one anything the old CSV did not, whatever the
// directory's set-group-ID bit or default ACL gives a new file: the old
// file's group where the caller may set it (root always), its bits and its
// ACL, or none where it had none.
TEST(Attacks, AReplacementGrantsNothingTheOldFileDidNot) {
  NEEDS_ROOT();
  struct access_case {
    const char* name;
    unsigned victim;
    unsigned extra_group;   // a group the victim is in besides their own
    unsigned folder_group;  // the set-group-ID folder's group, or 0: none
    unsigned csv_group;
    unsigned mode;
    bool acl;
    bool folder_acl;  // the folder's default ACL grants the attacker
  };
  const access_case cases[] = {
      {"root's own CSV in a set-group-ID folder", root, 0, attacker, root, 0640,
       false, false},
      {"a user's CSV of a group they share", user, attacker, 0, attacker, 0660,
       false, false},
      {"a user's CSV of their own group in a set-group-ID folder", user,
       attacker, attacker, user, 0640, false, false},
      {"a user's CSV shared by an ACL", user, 0, 0, user, 0, true, false},
      {"a user's CSV shared by an ACL, replaced by root", root, 0, 0, user, 0,
       true, false},
      {"a user's CSV without an ACL in a folder with a default ACL", user, 0, 0,
       user, 0640, false, true},
      {"a user's CSV without an ACL in a folder with a default ACL, replaced "
       "by root",
       root, 0, 0, user, 0640, false, true},
  };
  for (const access_case& c : cases) {
    SCOPED_TRACE(c.name);
    arena a(user, true);
    const unsigned owner =
        c.victim == root && c.csv_group == root ? root : user;
    if (c.folder_group != 0) {
      ASSERT_EQ(chown(a.d.c_str(), root, c.folder_group), 0);
      ASSERT_EQ(chmod(a.d.c_str(), 03777), 0);
    }
    const std::string csv = a.d + "/R1.csv";
    lay_out(a.d, {{"R1.csv", old_csv}});
    ASSERT_EQ(chown(csv.c_str(), owner, c.csv_group), 0);
    const std::string folder_acl = default_acl_granting(attacker);
    if (c.folder_acl &&
        setxattr(a.d.c_str(), "system.posix_acl_default", folder_acl.data(),
                 folder_acl.size(), 0) != 0) {
      std::printf("skipped, this file system keeps no ACL: %s\n", c.name);
      continue;
    }
    if (c.acl) {
      const std::string acl = acl_granting(attacker);
      ASSERT_EQ(chmod(csv.c_str(), 0600), 0);
      if (setxattr(csv.c_str(), "system.posix_acl_access", acl.data(),
                   acl.size(), 0) != 0) {
        std::printf("skipped, this file system keeps no ACL: %s\n", c.name);
        continue;
      }
    } else {
      ASSERT_EQ(chmod(csv.c_str(), c.mode), 0);
    }
    struct stat before;
    ASSERT_EQ(lstat(csv.c_str(), &before), 0);
    const std::string acl_before = access_list(csv);
    run_options options = as(c.victim, {"R1"});
    options.extra_group = c.extra_group;
    const run_result r = run_rec2csv(a.d, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    struct stat after;
    ASSERT_EQ(lstat(csv.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_TRUE(access_list(csv) == acl_before);
    EXPECT_TRUE(read_file(csv) == expected);
  }
}

// A first CSV gets what open() would give it, whichever way it is written:
// where the folder has a default ACL, that ACL with the bits of the mode
// 0666, the umask playing no part; elsewhere the mode 0666 less the umask.
TEST(Attacks, AFirstCsvTakesTheFoldersDefaultAclAsOpenWould) {
  if (target_is_windows()) GTEST_SKIP() << "Windows keeps no POSIX ACL";
  struct first_case {
    const char* name;
    std::string folder_acl;  // none where empty
    unsigned mode;
    std::string acl;  // the CSV's, none where empty
  };
  const first_case cases[] = {
      {"a default ACL that grants a user", default_acl_granting(attacker), 0660,
       acl_of({{0x01, 6, no_id},
               {0x02, 6, attacker},
               {0x04, 0, no_id},
               {0x10, 6, no_id},
               {0x20, 0, no_id}})},
      {"a default ACL of the owner, the group and others alone",
       acl_of({{0x01, 7, no_id}, {0x04, 4, no_id}, {0x20, 0, no_id}}), 0640,
       ""},
      {"no default ACL", "", 0644, ""},
  };
  for (const first_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir d;
    lay_out(d.path, {{"R1.hdr", header}, {"R1.dat", samples}});
    if (!c.folder_acl.empty() &&
        setxattr(d.path.c_str(), "system.posix_acl_default",
                 c.folder_acl.data(), c.folder_acl.size(), 0) != 0) {
      std::printf("skipped, this file system keeps no ACL: %s\n", c.name);
      continue;
    }
    run_options options;
    options.args = {"R1"};
    options.umask = 022;
    const run_result r = run_rec2csv(d.path, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::string csv = d.path + "/R1.csv";
    struct stat info;
    ASSERT_EQ(lstat(csv.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_TRUE(access_list(csv) == c.acl);
    EXPECT_TRUE(read_file(csv) == expected);
  }
}

// Where the directory takes no new file (an append-only one for root, the
// attacker's own for a user), another name of the CSV's file, a file of
// another user's, a size limit below the new text and a full disk are
// refused with the old file whole; a file of the caller's with one name is
// written in place.
TEST(Attacks, InPlaceWritesNothingThroughAnotherName) {
  NEEDS_ROOT();
  run_options limit = as(user, {"d/R1"});
  limit.file_size_limit = 4096;
  const file_spec theirs{"d", "", file_kind::directory, 0755, attacker};
  // clang-format off
  const run_case cases[] = {
      {"another user's writable file under the CSV's name",
       {theirs, {"d/R1.hdr", header}, {"d/R1.dat", samples},
        {"d/R1.csv", precious, file_kind::regular, 0666, attacker},
        {"d/keep.txt", "d/R1.csv", file_kind::hard_link}},
       {"d/R1"}, cant_write("d/R1.csv"), "", 1, {}, as(user, {})},
      {"the caller's file with a second name elsewhere",
       {theirs, {"d/R1.hdr", header}, {"d/R1.dat", samples},
        {"d/R1.csv", precious, file_kind::regular, 0644, user},
        {"mine.csv", "d/R1.csv", file_kind::hard_link}},
       {"d/R1"}, cant_write("d/R1.csv"), "", 1, {}, as(user, {})},
      {"the caller's file of one name, beyond the size limit",
       {theirs, {"d/R1.hdr", header}, {"d/R1.dat", samples},
        {"d/R1.csv", "short\n", file_kind::regular, 0644, user}},
       {"d/R1"}, cant_write("d/R1.csv"), "", 1, {}, limit},
      {"the caller's file of one name: written in place",
       {theirs, {"d/R1.hdr", header}, {"d/R1.dat", samples},
        {"d/R1.csv", precious, file_kind::regular, 0644, user}},
       {"d/R1"}, "", "", 0, {{"d/R1.csv", expected}}, as(user, {})},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// Root's runs in an append-only directory: no file can be renamed or
// removed there, so the CSV of one name is written in place, and the
// temporary name that stays is reported once.
TEST(Attacks, AnAppendOnlyDirectoryIsWrittenInPlaceAndSaysWhatStays) {
  NEEDS_ROOT();
  if (!append_only_directories()) {
    GTEST_SKIP() << "this file system keeps no append-only flag";
  }
  const std::string stays =
      "rec2csv: cannot remove d/.R1.csv.rec2csv-new, the directory keeps it\n";
  const file_spec append_only{"d", "", file_kind::append_only_directory};
  run_options limit;
  limit.file_size_limit = 4096;
  // clang-format off
  const run_case cases[] = {
      {"one name: in place, the temporary name reported",
       {{"d/R1.hdr", header}, {"d/R1.dat", samples}, {"d/R1.csv", precious},
        append_only},
       {"d/R1"}, "", stays, 0,
       {{"d/R1.csv", expected}, {"d/.R1.csv.rec2csv-new", expected}}},
      {"a leftover that stays is reported once, and used for nothing else",
       {{"d/R1.hdr", header}, {"d/R1.dat", samples}, {"d/R1.csv", precious},
        {"d/.R1.csv.rec2csv-new", "partial"}, append_only},
       {"d/R1", "d/R1"}, "", stays, 0, {{"d/R1.csv", expected}}},
      {"a second name: refused",
       {{"d/R1.hdr", header}, {"d/R1.dat", samples}, {"d/R1.csv", precious},
        {"other.csv", "d/R1.csv", file_kind::hard_link}, append_only},
       {"d/R1"}, cant_write("d/R1.csv"), stays, 1,
       {{"d/.R1.csv.rec2csv-new", expected}}},
      {"beyond the size limit: refused before a byte",
       {{"d/R1.hdr", header}, {"d/R1.dat", samples}, {"d/R1.csv", "short\n"},
        append_only},
       {"d/R1"}, cant_write("d/R1.csv"), "", 1, {}, limit},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// A case of a run whose names another user's objects stand in: the tree the
// victim reaches, what the attacker does the moment the victim's run opens
// one of its files, and what the run must say and leave.
struct resolver_case {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  // Lays the case out under the arena's top folder, `secret` holding the
  // victim's private folder vault/.
  std::function<void(const std::string& top, unsigned victim)> lay;
  // Where set, done as the attacker when the run first opens top/`watched`.
  std::string watched = {};
  std::function<bool(const std::string& top)> act = {};
  // Checks what the run left, beyond its messages.
  std::function<void(const std::string& top)> left = {};
};

// A folder of the attacker's that every user may write in, holding the
// record A and the folder sub/ with the record S, which the walk lists
// before A converts.
void attackers_tree(const std::string& top) {
  fs::create_directories(top + "/d/sub");
  lay_out(top + "/d", {{"A.hdr", header},
                       {"A.dat", samples},
                       {"sub/S.hdr", header},
                       {"sub/S.dat", samples}});
  for (const char* path : {"/d", "/d/sub", "/d/A.hdr", "/d/A.dat",
                           "/d/sub/S.hdr", "/d/sub/S.dat"}) {
    own(top + path, attacker, 0);
  }
  // Any user may write there, as in a shared scratch folder.
  own(top + "/d", attacker, 01777);
}

// The victim's private folder vault/, mode 0700, holding the record S of
// their own with its precious old CSV.
void victims_vault(const std::string& top, unsigned victim) {
  const std::string vault = top + "/vault";
  fs::create_directory(vault);
  lay_out(vault, {{"S.hdr", header}, {"S.dat", samples}, {"S.csv", precious}});
  for (const char* leaf : {"/S.hdr", "/S.dat", "/S.csv"}) {
    own(vault + leaf, victim, 0600);
  }
  own(vault, victim, 0700);
}

// A symbolic link of the attacker's at top/`path` to `target`.
bool attackers_link(const std::string& top, const std::string& path,
                    const std::string& target) {
  return symlink(target.c_str(), (top + "/" + path).c_str()) == 0 &&
         lchown((top + "/" + path).c_str(), attacker, attacker) == 0;
}

// Renames top/d/sub away and `replacement` into its place.
bool swap_sub(const std::string& top, const std::string& replacement) {
  return rename((top + "/d/sub").c_str(), (top + "/d/gone").c_str()) == 0 &&
         rename((top + "/" + replacement).c_str(), (top + "/d/sub").c_str()) ==
             0;
}

void vault_untouched(const std::string& top) {
  EXPECT_TRUE(read_file(top + "/vault/S.csv") == precious);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator(top + "/vault")) {
    ++entries;
  }
  EXPECT_EQ(entries, 3u) << "something new in the victim's private folder";
}

// Every name a run reaches beyond a record's own (the folders a walk meets,
// the folders of a mirror, the output directory, the name list, the list
// of failures) is resolved by the one rule: from the folder the run starts
// in, no link followed but the caller's or root's, nothing opened that can
// wait, and a folder swapped after the walk listed it refused. The victim's
// private folder never changes.
TEST(Attacks, EveryNameARunReachesIsResolvedByTheRule) {
  NEEDS_ROOT();
  const std::string cant_read = "rec2csv: can't read the names in ";
  // clang-format off
  const resolver_case cases[] = {
      {"-r: a folder swapped for another user's link after the listing",
       {"-j1", "-r", "d"}, cant_find("d/sub/S.hdr"), "", 1,
       [](const std::string& top, unsigned) {
         attackers_tree(top);
         ASSERT_TRUE(attackers_link(top, "d/link", "../vault"));
       },
       "d/A.hdr", [](const std::string& top) { return swap_sub(top, "d/link"); },
       vault_untouched},
      {"-r: a folder swapped for another folder after the listing",
       {"-j1", "-r", "d"}, cant_find("d/sub/S.hdr"), "", 1,
       [](const std::string& top, unsigned) {
         attackers_tree(top);
         // Outside the walked tree, in a folder of the attacker's.
         fs::create_directories(top + "/x/other");
         lay_out(top + "/x/other", {{"S.hdr", header}, {"S.dat", samples}});
         own(top + "/x/other", attacker, 0);
         own(top + "/x", attacker, 0755);
       },
       "d/A.hdr", [](const std::string& top) { return swap_sub(top, "x/other"); },
       [](const std::string& top) {
         EXPECT_FALSE(fs::exists(top + "/d/sub/S.csv"));
       }},
      {"-r -o: another user's link in the output tree",
       {"-j1", "-r", "-o", "out", "d"}, cant_write("out/sub/deep/S.csv"), "", 1,
       [](const std::string& top, unsigned) {
         attackers_tree(top);
         fs::create_directories(top + "/d/sub/deep");
         lay_out(top + "/d/sub/deep", {{"S.hdr", header}, {"S.dat", samples}});
         fs::remove(top + "/d/sub/S.hdr");
         fs::create_directory(top + "/out");
         own(top + "/out", root, 01777);
         ASSERT_TRUE(attackers_link(top, "out/sub", "../vault"));
       },
       {}, {}, vault_untouched},
      {"-o: an output directory that is another user's link",
       {"-o", "d/o", "d/A"}, cant_write("d/o/A.csv"), "", 1,
       [](const std::string& top, unsigned) {
         attackers_tree(top);
         ASSERT_TRUE(attackers_link(top, "d/o", "../vault"));
       },
       {}, {}, vault_untouched},
      {"--files0-from: another user's FIFO, never written",
       {"--files0-from", "d/list"}, "", cant_read + "d/list\n", 1,
       [](const std::string& top, unsigned) {
         attackers_tree(top);
         ASSERT_EQ(mkfifo((top + "/d/list").c_str(), 0666), 0);
         own(top + "/d/list", attacker, 0666);
       }},
      {"--files0-from: another user's link to /dev/zero",
       {"--files0-from", "d/list"}, "", cant_read + "d/list\n", 1,
       [](const std::string& top, unsigned) {
         attackers_tree(top);
         ASSERT_TRUE(attackers_link(top, "d/list", "/dev/zero"));
       }},
      {"--files0-from: the caller's own link to /dev/zero, a device",
       {"--files0-from", "list"}, "", cant_read + "list\n", 1,
       [](const std::string& top, unsigned victim) {
         ASSERT_EQ(symlink("/dev/zero", (top + "/list").c_str()), 0);
         own(top + "/list", victim, 0);
       }},
      {"--failed: through another user's link",
       {"--failed", "d/link/failed", "missing"},
       cant_find("missing.hdr") + cant_write("d/link/failed"), "", 1,
       [](const std::string& top, unsigned) {
         attackers_tree(top);
         ASSERT_TRUE(attackers_link(top, "d/link", "../vault"));
       },
       {}, {}, vault_untouched},
      {"-r -o: a private folder mirrored no wider",
       {"-j1", "-r", "-o", "mirror", "mine"}, "", "", 0,
       [](const std::string& top, unsigned victim) {
         fs::create_directories(top + "/mine/private");
         lay_out(top + "/mine/private", {{"P.hdr", header}, {"P.dat", samples}});
         own(top + "/mine/private/P.hdr", victim, 0600);
         own(top + "/mine/private/P.dat", victim, 0600);
         own(top + "/mine/private", victim, 0700);
         own(top + "/mine", victim, 0755);
       },
       {}, {},
       [](const std::string& top) {
         struct stat info;
         ASSERT_EQ(stat((top + "/mirror/private").c_str(), &info), 0);
         EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << info.st_mode;
         EXPECT_TRUE(read_file(top + "/mirror/private/P.csv") == expected);
       }},
      {"-r -o: the output directory made no wider than the private root",
       {"-j1", "-r", "-o", "mirror", "private"}, "", "", 0,
       [](const std::string& top, unsigned victim) {
         fs::create_directories(top + "/private");
         lay_out(top + "/private", {{"P.hdr", header}, {"P.dat", samples}});
         own(top + "/private/P.hdr", victim, 0600);
         own(top + "/private/P.dat", victim, 0600);
         own(top + "/private", victim, 0700);
       },
       {}, {},
       [](const std::string& top) {
         struct stat info;
         ASSERT_EQ(stat((top + "/mirror").c_str(), &info), 0);
         EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << info.st_mode;
         EXPECT_TRUE(read_file(top + "/mirror/P.csv") == expected);
       }},
      {"-r -o: the output directory no wider than any folder it mirrors",
       {"-j1", "-r", "-o", "new/mirror", "a", "b/Q"}, "", "", 0,
       [](const std::string& top, unsigned victim) {
         for (const char* folder : {"a", "b"}) {
           fs::create_directories(top + "/" + folder);
         }
         lay_out(top + "/a", {{"P.hdr", header}, {"P.dat", samples}});
         lay_out(top + "/b", {{"Q.hdr", header}, {"Q.dat", samples}});
         for (const char* file : {"a/P.hdr", "a/P.dat", "b/Q.hdr", "b/Q.dat"}) {
           own(top + "/" + file, victim, 0640);
         }
         own(top + "/a", victim, 0750);
         own(top + "/b", victim, 0705);
       },
       {}, {},
       [](const std::string& top) {
         struct stat info;
         ASSERT_EQ(stat((top + "/new/mirror").c_str(), &info), 0);
         EXPECT_EQ(info.st_mode & 0777, 0700u) << std::oct << info.st_mode;
         EXPECT_TRUE(read_file(top + "/new/mirror/P.csv") == expected);
         EXPECT_TRUE(read_file(top + "/new/mirror/Q.csv") == expected);
       }},
  };
  // clang-format on
  for (const resolver_case& c : cases) {
    for (const unsigned victim : {root, user}) {
      SCOPED_TRACE(std::string(c.name) + ", as " + victim_name(victim));
      temp_dir top;
      own(top.path, root, 0755);
      victims_vault(top.path, victim);
      c.lay(top.path, victim);
      if (victim != root) {
        // The victim's run writes in the folder it starts in.
        own(top.path, victim, 0755);
      }
      pid_t actor = -1;
      if (c.act) {
        actor = act_when_opened(top.path + "/" + c.watched, [&] {
          return become(attacker) && c.act(top.path);
        });
        ASSERT_GT(actor, 0) << "fanotify needs root";
      }
      const run_result r = run_rec2csv(top.path, as(victim, c.args));
      if (actor > 0) {
        int status = 0;
        waitpid(actor, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the attacker's move failed";
      }
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, c.status);
      if (c.left) c.left(top.path);
    }
  }
}

// What the library's reading of find()'s names gave: each name as found,
// with its status and message from rec2csv_read_many().
struct found_and_read {
  std::vector<std::string> names;
  std::vector<int> statuses;
  std::vector<std::string> messages;
};

void keep_found(void* context, int status, const char* name, size_t) {
  if (status == REC2CSV_OK) {
    static_cast<found_and_read*>(context)->names.emplace_back(name);
  }
}

void keep_read(void* context, size_t index, int status, const rec2csv_record*,
               const char* message) {
  auto& f = *static_cast<found_and_read*>(context);
  f.statuses[index] = status;
  f.messages[index] = message;
}

// The victim's program finds the records under d/ with the library, the
// attacker puts another folder in the place of d/sub/ (`replacement`, which
// the resolver would reach), and the program then reads and converts what
// find() handed back: the record in the folder put in its place is not
// found, as for the command's walk, and nothing is written there; the rest
// read and convert as listed.
TEST(Attacks, ANameFindHandsBackIsReadOnlyInTheFolderItListed) {
  NEEDS_ROOT();
  struct find_case {
    const char* name;
    std::function<void(const std::string& top, unsigned victim)> lay;
    const char* replacement;
  };
  const find_case cases[] = {
      {"swapped for a link of the victim's own to their private folder",
       [](const std::string& top, unsigned victim) {
         // A link the victim keeps in the shared folder for their own use.
         ASSERT_EQ(symlink("../vault", (top + "/d/mine").c_str()), 0);
         ASSERT_EQ(lchown((top + "/d/mine").c_str(), victim, victim), 0);
       },
       "d/mine"},
      {"swapped for another folder of the attacker's",
       [](const std::string& top, unsigned) {
         fs::create_directories(top + "/x/other");
         // A header that warns, so that a warning read from it shows.
         lay_out(top + "/x/other", {{"S.hdr", header_of("0", "0", "abc", "1")},
                                    {"S.dat", samples}});
         own(top + "/x/other", attacker, 0);
         own(top + "/x", attacker, 0755);
       },
       "x/other"},
  };
  for (const find_case& c : cases) {
    for (const unsigned victim : {root, user}) {
      SCOPED_TRACE(std::string(c.name) + ", as " + victim_name(victim));
      temp_dir top;
      own(top.path, root, 0755);
      victims_vault(top.path, victim);
      attackers_tree(top.path);
      c.lay(top.path, victim);
      readiness found = make_readiness();
      readiness swapped = make_readiness();
      int report[2];
      ASSERT_EQ(pipe(report), 0);
      const pid_t program = fork();
      if (program == 0) {
        close(report[0]);
        if (!become(victim) || chdir(top.path.c_str()) != 0) _exit(1);
        found_and_read f;
        char message[REC2CSV_MESSAGE_MAX];
        if (rec2csv_find("d", keep_found, &f, message, sizeof message) !=
            REC2CSV_OK) {
          _exit(2);
        }
        say_ready(found);
        wait_ready(swapped);
        std::vector<const char*> bases;
        for (const std::string& name : f.names) bases.push_back(name.c_str());
        f.statuses.assign(bases.size(), -1);
        f.messages.assign(bases.size(), "");
        if (rec2csv_read_many(bases.data(), bases.size(), 0, 1, keep_read,
                              &f) != REC2CSV_OK) {
          _exit(3);
        }
        std::string said;
        std::string warnings;
        for (std::size_t i = 0; i < bases.size(); ++i) {
          // Converted too, as a host that found them would.
          const int converted =
              rec2csv_convert(bases[i], 0, nullptr, message, sizeof message);
          said += f.names[i] + " " + std::to_string(f.statuses[i]) + " " +
                  f.messages[i] + std::to_string(converted) + "|";
          // And asked for its warning, which reads the header once more.
          rec2csv_files_warning(bases[i], message, sizeof message);
          warnings += f.names[i] + " [" + message + "]|";
        }
        said += '\0' + warnings;
        const bool whole = write(report[1], said.data(), said.size()) ==
                           static_cast<ssize_t>(said.size());
        _exit(whole ? 0 : 4);
      }
      close(report[1]);
      wait_ready(found);
      const pid_t mover = fork();
      if (mover == 0) {
        _exit(become(attacker) && swap_sub(top.path, c.replacement) ? 0 : 1);
      }
      int moved = -1;
      waitpid(mover, &moved, 0);
      say_ready(swapped);
      std::string said;
      char piece[4096];
      for (ssize_t got; (got = read(report[0], piece, sizeof piece)) > 0;) {
        said.append(piece, static_cast<std::size_t>(got));
      }
      close(report[0]);
      int status = -1;
      waitpid(program, &status, 0);
      EXPECT_TRUE(WIFEXITED(moved) && WEXITSTATUS(moved) == 0)
          << "the attacker's move failed";
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      const std::size_t split = said.find('\0');
      const std::string warnings =
          split == std::string::npos ? "" : said.substr(split + 1);
      said = said.substr(0, split);
      EXPECT_EQ(said, "d/A 0 0|d/sub/S 1 " + cant_find("d/sub/S.hdr") + "1|");
      EXPECT_EQ(warnings, "d/A []|d/sub/S []|");
      vault_untouched(top.path);
    }
  }
}

// A run killed while its new file held a temporary name leaves it behind,
// and the next run takes it away where no run is writing it. Another user
// who could open such a leftover and hold a lock on it forever made every
// later run take it for a run's file being written, and leave it there.
// Killed before the new file takes its access, the leftover has the mode
// 0600, which no other user can open; killed at the rename itself, its
// access given, the lock of another user is taken for what it is.
TEST(Attacks, AnotherUsersLockKeepsNoLeftoverAlive) {
  NEEDS_ROOT();
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is missing or cannot trace here";
  }
  struct kill_case {
    const char* when;
    const char* call;  // the call at which strace kills the run
    bool opened_by_attacker;
  };
  const kill_case cases[] = {
      {"before its access is given", "fchmod", false},
      {"at the rename", "renameat", true},
  };
  for (const unsigned victim : {root, user}) {
    for (const kill_case& c : cases) {
      SCOPED_TRACE(std::string(victim_name(victim)) + ", killed " + c.when);
      const arena a(victim, true);
      lay_out(a.d, {{"R1.csv", old_csv}});
      own(a.d + "/R1.csv", victim, 0644);
      run_options killed = as(victim, {"R1"});
      killed.tracer = {
          "strace",    "-f", "-o",
          "/dev/null", "-e", std::string("inject=") + c.call + ":signal=KILL"};
      static_cast<void>(run_rec2csv(a.d, killed));
      const std::vector<std::string> left = leftovers(a.d);
      ASSERT_EQ(left.size(), 1u);
      const std::string leftover = a.d + "/" + left.front();
      readiness ready = make_readiness();
      const pid_t holder = fork();
      if (holder == 0) {
        const int fd = become(attacker) ? open(leftover.c_str(), O_RDONLY) : -1;
        if (fd >= 0 && flock(fd, LOCK_SH) != 0) _exit(2);
        say_ready(ready);
        if (fd < 0) _exit(1);
        pause();
        _exit(0);
      }
      wait_ready(ready);
      int status = 0;
      if (!c.opened_by_attacker) {
        waitpid(holder, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
            << "the attacker opened the leftover";
      }
      const run_result again = run_rec2csv(a.d, as(victim, {"R1"}));
      EXPECT_EQ(again.status, 0) << again.out << again.err;
      EXPECT_EQ(read_file(a.d + "/R1.csv"), expected);
      EXPECT_TRUE(leftovers(a.d).empty()) << left.front() << " stays";
      if (c.opened_by_attacker) stop(holder);
    }
  }
}
}  // namespace
}  // namespace rec2csv_test

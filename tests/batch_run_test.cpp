// End-to-end runs over many records at once: folders walked with -r, names
// read from a file or standard input, outputs mirrored under -o, and the
// failed records handed back with --failed.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "convert/internal/batch.h"
#include "convert/walk.h"
#include "e2e.h"
#include "os/file_io.h"

namespace rec2csv_test {
namespace {

// These three are built during static initialization, before main starts a test, so the functions
// that supply them must not depend on objects of another source file that need dynamic
// initialization themselves.
const std::string header = example_header();
const std::string samples = example_samples();
// The CSV a record made by record(base) must give. The base name does not enter into it, so one
// text serves for records in different folders and under odd names.
const std::string expected = golden("RUN1.csv");
// Goes among the files a case expects after its run: the kind missing asks that BASE.csv is not
// there, as for an output that must land under the output directory and not beside its record.
const file_spec missing_csv(const std::string& base) {
  return {base + ".csv", "", file_kind::missing};
}
// A record with a header and no sample file: it fails as it always does.
std::vector<file_spec> without_samples(const std::string& base) {
  // The header is found, so the failure is about the other file: in/z gives the message for
  // in/z.dat, not one for in/z.hdr.
  return {{base + ".hdr", header}};
}
// The name stands as typed, so naming a folder as "in" and again as "in/" gives two different
// messages. They are expected on standard output, not on the error stream, with exit status 1.
std::string folder_message(const std::string& name) {
  return "ERROR: " + name +
         " is a folder: use -r to convert the records under it\n";
}
// A name with a leading dash, spaces and, where names may hold one (not on
// Windows), a newline.
std::string odd_name(const std::string& start) {
  // For example, "- a" becomes "- a", a newline and "x y"; for a Windows target a space takes the
  // newline's place, so the name still holds spaces and its leading dash.
  return start + (target_is_windows() ? " x" : "\nx") + " y";
}
// The error stream of a run of several records in which one overflows: the plain report first,
// then a line that names the record, because the report alone does not say which one it was.
std::string overflow_in(const std::string& name) {
  return std::string(overflow_report) +
         "rec2csv: the overflow above is in the record " + name + "\n";
}

// A row holds its name, the files laid out, the arguments, the expected standard output, error
// stream and exit status, and the files expected afterwards. Inputs are often listed out of order
// on purpose: in/B is laid out before in/A, and the message for in/z must come before the one for
// in/a/C2, because a folder's own records precede those of its subfolders even where the subfolder
// sorts first.
TEST(Batch, FoldersAreWalkedWithRecursive) {
  const std::string odd = odd_name("- a");
  // clang-format off
  const run_case cases[] = {
      {"every record under the folder, a folder's records before its folders",
       records({record("in/B"), record("in/A"), without_samples("in/z"),
                record("in/a/C"), without_samples("in/a/C2"),
                {{"in/README.txt", "notes"}, {"in/A.csv.bak", "x"}}}),
       {"-r", "in"}, cant_find("in/z.dat") + cant_find("in/a/C2.dat"), "", 1,
       {{"in/A.csv", expected}, {"in/B.csv", expected},
        {"in/a/C.csv", expected}}},
      {"--recursive, the folder with its separator and a record beside it",
       records({record("in/A"), record("R")}),
       {"R", "--recursive", "in/"}, "", "", 0,
       {{"R.csv", expected}, {"in/A.csv", expected}}},
      {"names with spaces, newlines and leading dashes",
       records({record("-in x/" + odd), record("-in x/" + odd_name("-sub") +
                                               "/" + odd)}),
       {"-r", "--", "-in x"}, "", "", 0,
       {{"-in x/" + odd + ".csv", expected},
        {"-in x/" + odd_name("-sub") + "/" + odd + ".csv", expected}}},
      {"a link to a folder under it is not followed",
       records({record("in/A"), record("elsewhere/B"),
                {{"in/link", "../elsewhere", file_kind::symlink}}}),
       {"-r", "in"}, "", "", 0,
       {{"in/A.csv", expected}, missing_csv("elsewhere/B")},
       {}, "links are POSIX here"},
      {"a folder named through a link is walked",
       records({record("real/A"), {{"named", "real", file_kind::symlink}}}),
       {"-r", "named"}, "", "", 0, {{"real/A.csv", expected}},
       {}, "links are POSIX here"},
      {"a header that is a folder is walked, not converted",
       records({record("in/X.hdr/A")}),
       {"-r", "in"}, "", "", 0, {{"in/X.hdr/A.csv", expected}}},
      {"an empty folder converts nothing",
       {{"in", "", file_kind::directory}},
       {"-r", "in"}, "", "", 0, {}},
      {"without -r a folder gets one message and converts nothing",
       records({record("in/A"), record("B")}),
       {"in", "B", "in/"}, folder_message("in") + folder_message("in/"), "", 1,
       {{"B.csv", expected}}},
      {"a record beside a folder of its name converts as it did",
       records({record("in"), record("in/A")}),
       {"in"}, "", "", 0, {{"in.csv", expected}}},
      // The bare name is Z: where case does not count (Windows), A would
      // name the folder a.
      {"records of two folders in turn each read and write their own",
       records({record("a/A"), record("b/A"), record("a/B")}),
       {"a/A", "b/A", "a/B", "Z", "b/B"},
       cant_find("Z.hdr") + cant_find("b/B.hdr"), "", 1,
       {{"a/A.csv", expected}, {"b/A.csv", expected}, {"a/B.csv", expected},
        missing_csv("Z"), missing_csv("b/B")}},
      {"a name that is neither fails as it did",
       record("A"),
       {"-r", "nothing"}, cant_find("nothing.hdr"), "", 1, {}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// The expected messages and the expected list of failed names are built in the same loop as the
// files, so the test checks the order of the walk as well as its completeness.
TEST(Batch, AFolderOfAHundredThousandRecords) {
  // No argument list could hold these names; each record lacks its sample
  // file, so that the run writes nothing and says each in order.
  constexpr int count = 100000;
  // Asked before the list of files is built: a small temporary directory leads to a skip, where
  // laying out the files would otherwise fail for a reason that has nothing to do with the walk.
  if (!room_for(count, count * 16)) {
    GTEST_SKIP() << "the temporary directory has no room for " << count
                 << " files";
  }
  std::vector<file_spec> files;
  std::string out;
  std::string failed;
  char name[32];
  for (int i = 0; i < count; ++i) {
    // The six padded digits make the order of the names the order of the numbers: without them r10
    // would sort before r9, and the messages gathered below would no longer follow the walk.
    std::snprintf(name, sizeof name, "big/r%06d", i);
    // One byte is enough for a header here, since the run is expected to report the missing sample
    // file and not the header's contents.
    files.push_back({std::string(name) + ".hdr", "h"});
    out += cant_find(std::string(name) + ".dat");
    // The NUL is added as a character, because the literal "\0" would count as an empty string and
    // add nothing. A name such as big/r000000 takes 12 bytes with its NUL, so the whole list is
    // 1,200,000 bytes.
    failed += std::string(name) + '\0';
  }
  // The failed list lies beside the folder big, not in it, so writing it cannot add an entry to
  // the folder being walked.
  const run_case c{"-r over a flat folder",
                   files,
                   {"-r", "big", "--failed=failed"},
                   out,
                   "",
                   1,
                   {{"failed", failed}},
                   {},
                   "wine searches the whole folder for each name it opens"};
  check(c);
}

// A batch holds descriptors for the files that wait for their names: under
// a descriptor limit of 64, every one of 400 records converts, in turn, on
// threads and with -r, rather than failing once the limit is reached.
TEST(Batch, BatchesSizeThemselvesToTheDescriptorLimit) {
  if (target_is_windows()) GTEST_SKIP() << "Windows has no descriptor limit";
  // The size of a batch is not a fixed share of the limit: 1024 gives an eighth of it, 64 gives a
  // quarter, and a limit as low as 8 still gives 1, so that a batch can hold a record and the run
  // can go on.
  EXPECT_EQ(rec2csv::files_per_flush(1024), 128u);
  EXPECT_EQ(rec2csv::files_per_flush(64), 16u);
  EXPECT_EQ(rec2csv::files_per_flush(8), 1u);
  std::vector<file_spec> files;
  std::vector<std::string> names;
  std::vector<file_spec> made;
  const std::string csv = golden("RUN1.csv");
  // The records share the folder d, so the same files serve the pass that names them and the two
  // that walk it. At 400 they outnumber the 64 descriptors six times over, and a run that kept one
  // open for each record would fail.
  for (int i = 0; i < 400; ++i) {
    const std::string base = "d/R" + std::to_string(i);
    const std::vector<file_spec> one = record(base);
    files.insert(files.end(), one.begin(), one.end());
    names.push_back(base);
    made.push_back({base + ".csv", csv});
  }
  rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards without privileges.
  low.rlim_cur = 64;
  // The first pass gives the 400 names as arguments, the second walks d on one thread and the
  // third walks it on four. The trace shows the first argument, which differs between them: d/R0,
  // -j1 and -j.
  for (const std::vector<std::string>& args :
       {names, std::vector<std::string>{"-j1", "-r", "d"},
        std::vector<std::string>{"-j", "4", "-r", "d"}}) {
    SCOPED_TRACE(args.front());
    // A new directory for each pass: CSV files left by an earlier one would otherwise satisfy the
    // checks of the next.
    const temp_dir dir;
    lay_out(dir.path, files);
    run_options options;
    options.args = args;
    // A child process inherits the limits of its parent, so the limit is set here, around the run
    // alone. The files are laid out before it, and it is restored before the checks, so that the
    // test's own work keeps its descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const run_result r = run_rec2csv(dir.path, options);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    for (const file_spec& f : made) {
      // The comparison is wrapped in ASSERT_TRUE so that a failure prints the path and not two
      // whole CSV files, and so that the first bad file ends the test instead of up to 400 being
      // reported.
      ASSERT_TRUE(read_file(dir.path + "/" + f.path) == f.bytes) << f.path;
    }
  }
}

// Names given as arguments come before those of the list. A name from the list may start with a
// dash without a -- before it, and a folder in the list follows the same rule as a typed one: a
// message without -r, a walk with it.
TEST(Batch, NamesComeFromAFileOrStandardInput) {
  const std::string odd = odd_name("-x");
  // The length 2 keeps the NUL, at which a string made from the literal alone would stop. The last
  // name, in, has no NUL after it and must still be read.
  const std::string names = std::string("A\0", 2) + odd + '\0' + "in";
  run_options from_list;
  // Only the case that passes - as the file uses these options; there the file list, laid out
  // among the records, becomes standard input.
  from_list.stdin_path = "list";
  // clang-format off
  const run_case cases[] = {
      {"--files0-from=FILE after the names given",
       records({record("A"), record(odd), record("C"), record("in/D"),
                {{"names", names}}}),
       {"C", "--files0-from=names"}, folder_message("in"), "", 1,
       {{"A.csv", expected}, {odd + ".csv", expected}, {"C.csv", expected}}},
      {"--files0-from FILE with -r walks the folders it names",
       records({record("A"), record(odd), record("in/D"), {{"names", names}}}),
       {"-r", "--files0-from", "names"}, "", "", 0,
       {{"A.csv", expected}, {odd + ".csv", expected},
        {"in/D.csv", expected}}},
      {"- reads standard input; a final NUL and empty names are left out",
       records({record("A"), record("B"),
                {{"list", std::string("A\0\0B\0", 5)}}}),
       {"--files0-from=-"}, "", "", 0,
       {{"A.csv", expected}, {"B.csv", expected}}, from_list},
      {"an empty list converts nothing and succeeds",
       records({record("A"), {{"names", ""}}}),
       {"--files0-from=names"}, "", "", 0, {}},
      {"a list that cannot be read converts nothing",
       record("A"),
       {"A", "--files0-from=missing"}, "",
       "rec2csv: can't read the names in missing\n", 1, {}},
      {"--files0-from without a file is a usage error",
       record("A"),
       {"A", "--files0-from"}, "",
       "rec2csv: option '--files0-from' requires a file\n" +
           std::string(
               "usage: rec2csv [--plot] [--sync] [-r] [-j N] [-o DIR] "
               "[--digits N] [--strict]\n"
               "               [-q] [--progress] [--failed=FILE] [--report=FILE]\n"
           "               [--root=DIR] [--] BASE...\n"
               "       rec2csv [OPTION]... --files0-from=FILE [BASE]...\n"
               "       rec2csv --help | --version\n") +
           "Try 'rec2csv --help' for more information.\n",
       1, {}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// A walked record keeps its folder below the walked root, so in/sub/B goes to out/sub/B.csv, while
// a typed name such as x/A loses its folder and goes to out/A.csv. With --root=in a typed in/sub/B
// is placed as the walk would place it, but inx/D goes to out/D.csv, because in must match as a
// whole folder name. Where two records meet in one output the earlier keeps it; b/X has another
// header than a/X, so a wrong winner would show in the bytes.
TEST(Batch, OutputsMirrorTheFoldersUnderTheOutputDirectory) {
  const std::string picture = documentation("RUN1.svg");
  // clang-format off
  const run_case cases[] = {
      {"-r -o mirrors each folder, made as needed; failures make none",
       records({record("in/A"), record("in/sub/B"),
                without_samples("in/sub/deep/C"),
                {{"in/sub", "", file_kind::unwritable_directory}}}),
       {"-r", "-o", "out/new", "in"}, cant_find("in/sub/deep/C.dat"), "", 1,
       {{"out/new/A.csv", expected}, {"out/new/sub/B.csv", expected},
        {"out/new/sub/deep", "", file_kind::missing},
        missing_csv("in/A"), missing_csv("in/sub/B")}},
      {"with --plot the pictures go beside the CSV files",
       records({record("in/sub/B"), {{"out", "", file_kind::directory}}}),
       {"-r", "--plot", "-o", "out", "in/"}, "", "", 0,
       {{"out/sub/B.csv", expected}, {"out/sub/B.svg", picture}}},
      {"names given go to the directory itself",
       records({record("in/sub/B"), record("x/A")}),
       {"-r", "-oout", "in", "x/A"}, "", "", 0,
       {{"out/sub/B.csv", expected}, {"out/A.csv", expected}}},
      {"two records meeting in one output: the second fails",
       records({record("a/X"), record_of("b/X", header_of("1", "0", "1", "1"))}),
       {"-r", "-o", "out", "a", "b"}, cant_write("out/X.csv"), "", 1,
       {{"out/X.csv", expected}}},
      {"a file in the way of a folder: its records fail",
       records({record("in/sub/B"), record("in/C"), {{"out/sub", "x"}}}),
       {"-r", "-o", "out", "in"}, cant_write("out/sub/B.csv"), "", 1,
       {{"out/C.csv", expected}}},
      {"--root keeps a retried name's folder below it, as the walk did",
       records({record("in/sub/B"), record("in/C"), record("x/A"),
                record("inx/D"), {{"list", std::string("in/sub/B\0in/C\0x/A\0inx/D", 23)}}}),
       {"-o", "out", "--root=in", "--files0-from=list"}, "", "", 0,
       {{"out/sub/B.csv", expected}, {"out/C.csv", expected},
        {"out/A.csv", expected}, {"out/D.csv", expected}}},
      {"--root with its separator, on threads, and a name that meets",
       records({record("in/sub/B"), record("sub/B")}),
       {"-j", "2", "-o", "out", "--root", "in/", "in/sub/B", "sub/B", "in/sub/B"},
       cant_write("out/sub/B.csv"), "", 1, {{"out/sub/B.csv", expected},
        {"out/B.csv", expected}}},
      {"--root without a folder is a usage error", record("A"),
       {"A", "--root="}, "", std::string("rec2csv: option '--root=' requires a folder\n") +
           "usage: rec2csv [--plot] [--sync] [-r] [-j N] [-o DIR] "
           "[--digits N] [--strict]\n"
           "               [-q] [--progress] [--failed=FILE] [--report=FILE]\n"
           "               [--root=DIR] [--] BASE...\n"
           "       rec2csv [OPTION]... --files0-from=FILE [BASE]...\n"
           "       rec2csv --help | --version\n"
           "Try 'rec2csv --help' for more information.\n", 1, {}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// An overflow leaves its record's CSV empty and gives status 132, but the other records still
// convert. The record is named without the ending typed: OVER.dat is reported as OVER.
TEST(Batch, OverflowReportsNameTheRecordInRunsOfSeveral) {
  // 1e400 lies beyond the largest double, about 1.8e308, so this header cannot give finite values.
  const std::string overflowing = header_of("0", "0", "1", "1e400");
  // clang-format off
  const run_case cases[] = {
      {"a run of one record keeps the report as it is",
       record_of("OVER", overflowing),
       {"OVER.hdr"}, "", overflow_report, 132, {{"OVER.csv", ""}}},
      {"a run of several names the record after the report",
       records({record_of("in/OVER", overflowing), record("in/B")}),
       {"-r", "in"}, "", overflow_in("in/OVER"), 132,
       {{"in/OVER.csv", ""}, {"in/B.csv", expected}}},
      {"the record's base name, without the ending typed",
       records({record_of("OVER", overflowing), record("B")}),
       {"B", "OVER.dat"}, "", overflow_in("OVER"), 132,
       {{"OVER.csv", ""}, {"B.csv", expected}}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// The list takes the failures in the order the records were given, whatever the cause: a missing
// header, an overflow, a missing sample file and a folder refused without -r. In that mixed run
// the status is 1, not the 132 an overflow gives by itself. The file is written even when nothing
// failed, so an old list does not linger.
TEST(Batch, FailedRecordsAreHandedBackToRetry) {
  const std::string overflowing = header_of("0", "0", "1", "1e400");
  const std::string odd = odd_name("-odd");
  // clang-format off
  const run_case cases[] = {
      {"the failed names, NUL-separated, in order",
       records({record("A"), record_of("OVER", overflowing),
                without_samples(odd), {{"in", "", file_kind::directory}}}),
       {"A", "MISSING", "OVER", "--failed", "failed", "--", odd, "in"},
       cant_find("MISSING.hdr") + cant_find(odd + ".dat") +
           folder_message("in"),
       overflow_in("OVER"), 1,
       {{"A.csv", expected}, {"OVER.csv", ""},
        {"failed", std::string("MISSING\0OVER\0", 13) + odd + '\0' + "in" +
                       '\0'}}},
      {"no failure: an empty file, replacing an old one",
       records({record("A"), {{"failed", "old"}}}),
       {"A", "--failed=failed"}, "", "", 0,
       {{"A.csv", expected}, {"failed", ""}}},
      {"a list that cannot be written fails the run",
       record("A"),
       {"A", "--failed=missing/failed"}, cant_write("missing/failed"), "", 1,
       {{"A.csv", expected}}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);

  // The retry converts exactly the failed records, once they are mended.
  const temp_dir dir;
  // C and the odd name lack their sample files, and B stands between good and bad names in the
  // arguments, so the list must pick out two records that are not neighbours.
  lay_out(dir.path, records({record("A"), record("B"), without_samples("C"),
                             without_samples(odd)}));
  run_options options;
  options.args = {"A", "C", "B", "--failed=failed", "--", odd};
  const run_result first = run_rec2csv(dir.path, options);
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(read_file(dir.path + "/failed"),
            std::string("C\0", 2) + odd + '\0');
  // Taken between the two runs, so that the check at the end can tell whether the retry replaced
  // the CSV of a record that had already succeeded.
  const file_state a_before = state_of(dir.path + "/A.csv");
  lay_out(dir.path, {{"C.dat", samples}, {odd + ".dat", samples}});
  // One file is both the list read and the list written, so its names must be read before it is
  // replaced. The retry succeeds, and the file ends up empty.
  options.args = {"--files0-from=failed", "--failed=failed"};
  const run_result retry = run_rec2csv(dir.path, options);
  EXPECT_EQ(retry.out, "");
  EXPECT_EQ(retry.status, 0);
  EXPECT_EQ(read_file(dir.path + "/C.csv"), expected);
  EXPECT_EQ(read_file(dir.path + "/" + odd + ".csv"), expected);
  EXPECT_EQ(read_file(dir.path + "/failed"), "");
  // Converting A again would give the same bytes, so comparing contents would prove nothing; a new
  // file put in the old one's place would have another inode.
  EXPECT_EQ(state_of(dir.path + "/A.csv").inode, a_before.inode);
}

TEST(Batch, TheWalkAndTheFolderServicesAsTheirContractsSay) {
  const temp_dir dir;
  // B is laid out before A, and sub holds a record of its own, so the order checked below comes
  // from the walk and not from the order in which the files were made.
  lay_out(dir.path, {{"data/B.hdr", "h"},
                     {"data/A.hdr", "h"},
                     {"data/A.dat", "d"},
                     {"data/sub/C.hdr", "h"},
                     {"names", std::string("A\0B\0", 4)}});
  std::vector<rec2csv::batch_item> items;
  // A deque does not move its elements when it grows at an end, so items can refer to the names
  // found while more are added. It must live as long as items is used.
  std::deque<std::string> found;
  const std::string data = dir.path + "/data";
  rec2csv::add_name(data, true, items, found);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, data + "/A");
  EXPECT_EQ(items[1].name, data + "/B");
  EXPECT_EQ(items[2].name, data + "/sub/C");
  // The root is the offset at which the part below the walked folder starts. The 1 steps over the
  // separator, which leaves sub/C as the part to mirror.
  EXPECT_EQ(items[2].root, data.size() + 1);
  // Without the walk the folder's own name is appended as one more item, and its root is no_root,
  // since it was typed and not found.
  rec2csv::add_name(data, false, items, found);
  EXPECT_EQ(items.back().root, rec2csv::no_root);
  std::vector<std::string_view> mirrored;
  rec2csv::mirrored_folders(items, mirrored);
  // Four items give two folders: the three walked records share the walked folder, and the typed
  // name data lies in the temporary directory. Both end with their separator.
  EXPECT_EQ(std::vector<std::string>(mirrored.begin(), mirrored.end()),
            (std::vector<std::string>{data + "/", dir.path + "/"}));

  rec2csv::record_dir top;
  ASSERT_TRUE(rec2csv::open_record_dir(dir.path + "/", top));
  EXPECT_TRUE(rec2csv::is_folder(top, "data"));
  // The empty name stands for the open folder itself.
  EXPECT_TRUE(rec2csv::is_folder(top, ""));
  EXPECT_FALSE(rec2csv::is_folder(top, "names"));
  EXPECT_FALSE(rec2csv::is_folder(top, "missing"));
  rec2csv::record_dir made;
  // None of out, a and b exists yet, so one call has to make three levels.
  ASSERT_TRUE(rec2csv::make_record_dir(top, "out/a/b/", made));
  EXPECT_EQ(made.path, dir.path + "/out/a/b/");
  rec2csv::close_record_dir(made);
  EXPECT_EQ(state_of(dir.path + "/out/a/b").kind, file_kind::directory);
  // names is a regular file, so no folder can be made below it and the call must report failure.
  EXPECT_FALSE(rec2csv::make_record_dir(top, "names/x/", made));
  rec2csv::close_record_dir(top);

  rec2csv::record_dir listed;
  ASSERT_TRUE(rec2csv::open_record_dir(data + "/", listed));
  std::vector<rec2csv::folder_entry> entries;
  ASSERT_TRUE(rec2csv::folder_entries(listed, entries));
  rec2csv::close_record_dir(listed);
  // A map, because the order of a folder's entries is not part of what is checked. The comparison
  // still catches extra entries: those for the folder itself and its parent must be left out, and
  // so must C.hdr, which lies one level down.
  std::map<std::string, bool> kinds;
  for (const auto& entry : entries) kinds[entry.name] = entry.folder;
  EXPECT_EQ(kinds, (std::map<std::string, bool>{{"A.dat", false},
                                                {"A.hdr", false},
                                                {"B.hdr", false},
                                                {"sub", true}}));

  // Starts non-empty to show that read_whole appends to what is there instead of replacing it.
  std::string bytes = "x";
  EXPECT_TRUE(rec2csv::read_whole((dir.path + "/names").c_str(), bytes));
  EXPECT_EQ(bytes, std::string("xA\0B\0", 5));
  EXPECT_FALSE(rec2csv::read_whole((dir.path + "/missing").c_str(), bytes));
}

// Every file under `dir` with its bytes (a link as its target).
std::map<std::string, std::string> tree(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Paths are taken relative to dir, so that trees from two temporary directories can be
    // compared.
    const std::string path = fs::relative(entry.path(), dir).string();
    // Asked before is_directory, which follows links and would take a link to a folder for a
    // folder.
    if (entry.is_symlink()) {
      files[path] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      // Folders are recorded too, so a run that makes an extra empty one differs from a run that
      // does not.
      files[path] = "/";
    } else {
      files[path] = read_file(entry.path().string());
    }
  }
  return files;
}

TEST(Batch, ThreadsGiveTheBytesMessagesAndStatusOfOneByOne) {
  const std::string overflowing = header_of("0", "0", "1", "1e400");
  // 1e307 still fits in a double, unlike 1e400, so this header differs from the overflowing one
  // above in that its value can be read as finite.
  const std::string late = header_of("0", "0", "1", "1e307");
  std::string zero_at_3(512, '\x80');
  zero_at_3[3] = 0;
  // A mixed batch: good records, missing and short files, overflows,
  // records meeting in one output, a record named twice and by its ending,
  // a folder without -r, across folders that -r walks.
  std::vector<file_spec> batch;
  // The first branch that matches wins: 17 fits both i % 7 == 3 and i % 11 == 6 and becomes an
  // overflow. Of the 40 records 23 are good, 6 have the 1e400 header, 5 are short, 3 have the late
  // header and 3 lack samples. They are spread over four folders, so failures fall between
  // successes in each run.
  for (int i = 0; i < 40; ++i) {
    const std::string base =
        "in/f" + std::to_string(i % 4) + "/r" + std::to_string(i);
    if (i % 7 == 3) {
      batch.push_back({base + ".hdr", overflowing});
      batch.push_back({base + ".dat", samples});
    } else if (i % 7 == 5) {
      batch.push_back({base + ".hdr", header});
      batch.push_back({base + ".dat", "short"});
    } else if (i % 11 == 6) {
      batch.push_back({base + ".hdr", late});
      batch.push_back({base + ".dat", zero_at_3});
    } else if (i % 13 == 8) {
      batch.push_back({base + ".hdr", header});
    } else {
      // The number i goes into the header, so the good records differ in their input.
      const auto more =
          record_of(base, header_of(std::to_string(i), "0", "1", "0.5"));
      batch.insert(batch.end(), more.begin(), more.end());
    }
  }
  const auto twin = record("in/f2/r1");  // meets in/f1/r1 under -o
  batch.insert(batch.end(), twin.begin(), twin.end());
  const auto plain = record("R");
  batch.insert(batch.end(), plain.begin(), plain.end());
  batch.push_back({"empty", "", file_kind::directory});

  // The first command writes beside the records and names R three times, once by its ending; the
  // second writes under out, with pictures, and names R twice. Records that share an output must
  // take their turns as they would one by one.
  const std::vector<std::vector<std::string>> commands = {
      {"-r", "in", "R", "R.hdr", "MISSING", "empty", "R", "--failed=failed"},
      {"-r", "--plot", "-o", "out", "in", "R", "R.dat", "--failed=failed"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[1]);
    std::map<std::string, std::string> files_of_one;
    run_result one;
    // The single thread has to come first, since its result is what the others are compared with.
    // 64 is more threads than either command has records, and 4 appears twice to give the threads
    // a second chance to interleave differently.
    for (const char* jobs : {"1", "4", "0", "64", "4", "3"}) {
      SCOPED_TRACE(std::string("-j ") + jobs);
      const temp_dir dir;
      lay_out(dir.path, batch);
      run_options options;
      options.args = command;
      options.args.push_back(std::string("-j") + jobs);
      const run_result result = run_rec2csv(dir.path, options);
      if (std::string(jobs) == "1") {
        one = result;
        files_of_one = tree(dir.path);
        // Guards the reference itself: if both streams were empty, the comparisons below would say
        // nothing about the order of messages.
        EXPECT_NE(one.out, "");
        EXPECT_NE(one.err, "");
        continue;
      }
      EXPECT_EQ(result.out, one.out);
      EXPECT_EQ(result.err, one.err);
      EXPECT_EQ(result.status, one.status);
      // The tree includes the list written by --failed, so the order of the failed names is
      // compared as well.
      EXPECT_TRUE(tree(dir.path) == files_of_one);
    }
  }
}

TEST(Batch, ProgressGoesToTheErrorStreamOnlyWhenAsked) {
  const std::vector<file_spec> files =
      records({record("in/A"), record("in/B"), without_samples("in/C")});
  // The rate and the time left are optional because a run may end before any measurable time has
  // passed, and then the line holds the count alone.
  const std::string count_line =
      "rec2csv: 3/3 records(, [0-9]+/s, [0-9]+:[0-9][0-9] left)?";
  // The terminal's code that erases to the end of the line, as a pattern.
  const std::string erase = "\033\\[K";
  struct progress_case {
    const char* name;
    std::vector<std::string> args;
    bool terminal;
    std::string pattern;  // the whole error stream
  };
  // On a terminal the pattern allows any mix of two steps, a return that erases the line to make
  // way for a message and a return that redraws the count, and then demands the final count and a
  // newline. The last row has a terminal but no option, and its empty pattern allows no output at
  // all.
  const progress_case cases[] = {
      {"on a pipe, a line at the end",
       {"-r", "--progress", "in"},
       false,
       count_line + "\n"},
      {"on a terminal, in place: cleared for a message, ended by a newline",
       {"-r", "--progress", "in", "-j", "2"},
       true,
       "(\r" + erase + "|\rrec2csv: [0-9]/3 records[^\r\n]*" + erase + ")*\r" +
           count_line + erase + "\n"},
      {"nothing without the option", {"-r", "in"}, true, ""},
  };
  const bool terminals = pseudo_terminals();
  for (const progress_case& c : cases) {
    // Goes on to the next row instead of skipping the test, so the run on a pipe is still checked
    // where terminals cannot be.
    SCOPED_TRACE(c.name);
    // wine's console adds codes of its own to a terminal.
    if (c.terminal && (target_is_windows() || !terminals)) continue;
    const temp_dir dir;
    lay_out(dir.path, files);
    run_options options;
    options.args = c.args;
    options.terminal_err = c.terminal;
    const run_result result = run_rec2csv(dir.path, options);
    // The message for the failed record stays on standard output in each row, so asking for
    // progress does not change what a reader of that stream gets.
    EXPECT_EQ(result.out, cant_find("in/C.dat"));
    EXPECT_EQ(result.status, 1);
    // regex_match must consume the whole stream, so stray text before, between or after the
    // progress lines fails the check.
    EXPECT_TRUE(std::regex_match(result.err, std::regex(c.pattern)))
        << result.err;
    EXPECT_EQ(read_file(dir.path + "/in/A.csv"), expected);
  }
  // Reported after the loop, since GTEST_SKIP returns from the test and would drop the rows that
  // can run.
  if (!terminals) {
    GTEST_SKIP() << "this machine gives no pseudo-terminal: the runs on a "
                    "terminal were left out";
  }
}

}  // namespace
}  // namespace rec2csv_test

// The store list: which files it shows, with what type, size and date, and its status line.
#include "tests/ui/StoreFixture.h"
#include "ui/StoreListModel.h"

#include <QBrush>
#include <QColor>
#include <QLineEdit>
#include <QSet>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Lets the process open no further file for the life of the object.
class ScopedNoFreeFileDescriptors {
 public:
  ScopedNoFreeFileDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &FSaved);
    const int lowestFree = ::open("/dev/null", O_RDONLY);
    ::close(lowestFree);
    rlimit lowered = FSaved;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree) + 8;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) FTaken.push_back(fd);
  }
  ~ScopedNoFreeFileDescriptors() {
    for (int fd : FTaken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &FSaved);
  }
  ScopedNoFreeFileDescriptors(const ScopedNoFreeFileDescriptors&) = delete;
  ScopedNoFreeFileDescriptors& operator=(const ScopedNoFreeFileDescriptors&) = delete;

 private:
  rlimit FSaved{};
  std::vector<int> FTaken;
};

class StoreList : public StoreFixture {
 protected:
  // "caption|type" of every row, sorted: the file system decides the list's order.
  QStringList NamesAndTypes() const {
    QStringList rows;
    for (const QString& row : Rows()) rows << row.section(QLatin1Char('|'), 0, 1);
    rows.sort();
    return rows;
  }
  QString Status(int Files) const {
    return "Store: " + QString::fromStdString(StoreDir()) + "   (" + QString::number(Files) +
           " files)";
  }
  // All at once, as a paste does: typed key by key, the way there would pass other folders.
  void PasteStoreDir(const QString& Text) const {
    Control<QLineEdit>("edtStoreDir")->setText(Text);
    WaitIdle();
  }
};

TEST_F(StoreList, ListsCertificatesKeysAndBundlesByExtensionInAnyCase) {
  for (const char* name : {"a.CRT", "b.Pem", "c.key", "d.P12", "e.txt"})
    WriteFile(InStore(name), std::string("x"));
  fs::create_directory(InStore("f.crt"));
  Click("btnStoreRefresh");
  EXPECT_EQ(NamesAndTypes(), QStringList({"a.CRT|Cert", "b.Pem|Cert", "c.key|Key", "d.P12|PFX"}));
  EXPECT_EQ(StatusLine(), Status(4));
  EXPECT_TRUE(List()->updatesEnabled());
}

TEST_F(StoreList, TheLastFullStopOfTheNameDecidesAndHiddenFilesCount) {
  const char* listed[] = {".hidden.key", ".crt", "e.cer", "f.pfx", "g.name.with.dots.pem"};
  const char* skipped[] = {"h.", "noextension", "i.pem.bak", "j.crtx", "k.ce", "crt"};
  for (const char* name : listed) WriteFile(InStore(name), std::string("x"));
  for (const char* name : skipped) WriteFile(InStore(name), std::string("x"));
  fs::create_directory(InStore("folder"));
  fs::create_directory_symlink(InStore("folder"), InStore("link-to-folder.crt"));
  Click("btnStoreRefresh");
  EXPECT_EQ(NamesAndTypes(), QStringList({".crt|Cert", ".hidden.key|Key", "e.cer|Cert", "f.pfx|PFX",
                                          "g.name.with.dots.pem|Cert"}));
  EXPECT_EQ(StatusLine(), Status(5));
}

TEST_F(StoreList, SizesAreWholeKibibytesAndNeverBelowOne) {
  struct Case {
    std::size_t size;
    std::string name;
    const char* shown;
  };
  const Case cases[] = {{0, "s0.crt", "1 KB"},
                        {1, "s1.crt", "1 KB"},
                        {2047, "s2047.crt", "1 KB"},
                        {2048, "s2048.crt", "2 KB"},
                        {1048576, "s1048576.crt", "1024 KB"}};
  for (const Case& c : cases) WriteFile(InStore(c.name), std::string(c.size, 'x'));
  Click("btnStoreRefresh");
  for (const auto& [size, name, shown] : cases) {
    SCOPED_TRACE(name);
    const int row = RowOf(name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Cell(row, 2), shown);
  }
}

// The texts expected are the locale's own, made here for the moment a file was written and
// for the even second before it, so that a Qt with newer regional data (another blank before
// "PM", say) changes both sides alike. The parts each locale must show are checked as well.
TEST_F(StoreList, DatesFollowTheLocaleInTwoSecondStepsInTheListAndToTheSecondInThePanel) {
  struct Case {
    const char* name;
    QLocale locale;
    QTime time;
    QTime inList;  // the time the list shows; midnight shows the date alone
    QTime inPanel;
    std::vector<QString> parts;  // what the list's text holds in that locale
  };
  const QLocale german(QLocale::German, QLocale::Germany);
  const QLocale american(QLocale::English, QLocale::UnitedStates);
  const Case cases[] = {
      {"odd second",
       german,
       QTime(10, 15, 37),
       QTime(10, 15, 36),
       QTime(10, 15, 37),
       {"15.01.24", "10:15:36"}},
      {"even second",
       german,
       QTime(10, 15, 36),
       QTime(10, 15, 36),
       QTime(10, 15, 36),
       {"15.01.24", "10:15:36"}},
      {"midnight", german, QTime(0, 0, 0), QTime(0, 0), QTime(0, 0), {"15.01.24"}},
      {"one second past midnight",
       german,
       QTime(0, 0, 1),
       QTime(0, 0),
       QTime(0, 0, 1),
       {"15.01.24"}},
      {"12-hour clock",
       american,
       QTime(23, 59, 59),
       QTime(23, 59, 58),
       QTime(23, 59, 59),
       {"1/15/24", "11:59:58", american.pmText()}},
  };
  const QDate day(2024, 1, 15);
  const auto expected = [&day](const QLocale& Locale, QTime Time) {
    const QString date = Locale.toString(day, QLocale::ShortFormat);
    if (Time == QTime(0, 0)) return date;
    // The long time format without its zone: the locale's hours, minutes and seconds.
    QString format = Locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return date + QLatin1Char(' ') + Locale.toString(Time, format.trimmed());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLocale locale(c.locale);
    WriteFile(InStore("dated.crt"), std::string("x"));
    SetModified(InStore("dated.crt"), QDateTime(day, c.time));
    Click("btnStoreRefresh");
    ASSERT_EQ(RowOf("dated.crt"), 0);
    const QString inList = Cell(0, 3);
    EXPECT_EQ(inList, expected(c.locale, c.inList));
    for (const QString& part : c.parts) EXPECT_TRUE(inList.contains(part)) << part.toStdString();
    if (c.inList == QTime(0, 0)) {
      EXPECT_FALSE(inList.contains(QLatin1Char(':'))) << "midnight shows the date alone";
    }
    SelectRow("dated.crt");
    ASSERT_GE(InfoLines().size(), 4);
    EXPECT_EQ(InfoLines()[3], QStringLiteral("Modified: ") + expected(c.locale, c.inPanel));
  }
}

// Whatever the regional settings write, the column is wide enough for its widest date: the
// width the column would need to show every cell whole.
TEST_F(StoreList, ModifiedColumnShowsWholeDatesInEveryLocale) {
  const std::pair<const char*, QDateTime> files[] = {
      {"may.crt", QDateTime(QDate(2024, 5, 28), QTime(23, 58, 58))},
      {"september.crt", QDateTime(QDate(2024, 9, 30), QTime(8, 8, 8))},
      {"december.crt", QDateTime(QDate(2024, 12, 22), QTime(20, 48, 48))},
      {"february.crt", QDateTime(QDate(2025, 2, 18), QTime(0, 0, 2))},
  };
  for (const auto& [name, modified] : files) {
    WriteFile(InStore(name), std::string("x"));
    SetModified(InStore(name), modified);
  }
  for (const QLocale& regional : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::German, QLocale::Germany)}) {
    SCOPED_TRACE(regional.name().toStdString());
    ScopedLocale locale(regional);
    Click("btnStoreRefresh");
    ASSERT_EQ(RowCount(), static_cast<int>(std::size(files)));
    // What the view itself would make of the column sized to its contents.
    const QAbstractItemView* view = List();
    EXPECT_GE(List()->columnWidth(3), view->sizeHintForColumn(3));
    EXPECT_GE(List()->columnWidth(3), 130);
  }
}

TEST_F(StoreList, MissingOrImpossibleDirectoryEmptiesTheListAndKeepsTheStatusLine) {
  EXPECT_EQ(StatusLine(), Status(0));
  WriteFile(InStore("a.crt"), std::string("x"));
  Click("btnStoreRefresh");
  EXPECT_EQ(StatusLine(), Status(1));
  for (const std::string& elsewhere : {StoreDir() + "/missing", StoreDir() + "|x"}) {
    SCOPED_TRACE(elsewhere);
    PasteStoreDir(QString::fromStdString(elsewhere));
    EXPECT_EQ(RowCount(), 0);
    EXPECT_EQ(StatusLine(), Status(1));
    EXPECT_TRUE(List()->updatesEnabled());
  }
  EXPECT_TRUE(Platform.ErrorBoxes.empty());
  EXPECT_FALSE(fs::exists(StoreDir() + "/missing"));
}

TEST_F(StoreList, DirectoryThatCannotBeReadReachesTheErrorBoxAndTheListPaintsAgain) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime probes memory through a pipe; with every descriptor taken it
  // takes sound objects for broken ones. The release run covers this path.
  GTEST_SKIP() << "descriptor exhaustion starves the sanitizer runtime";
#endif
  WriteFile(InStore("a.crt"), std::string("x"));
  Click("btnStoreRefresh");
  {
    ScopedNoFreeFileDescriptors exhausted;
    Click("btnStoreRefresh");
  }
  EXPECT_EQ(Platform.ErrorBoxes, std::vector<std::string>{"Cannot list the store directory \"" +
                                                          StoreDir() + "\": Too many open files."});
  EXPECT_EQ(RowCount(), 0);
  EXPECT_EQ(StatusLine(), Status(1));
  EXPECT_TRUE(List()->updatesEnabled());
}

TEST_F(StoreList, DirectoryWithoutReadPermissionIsAnEmptyStore) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads any directory";
  WriteFile(InStore("a.crt"), std::string("x"));
  Click("btnStoreRefresh");
  ASSERT_EQ(RowCount(), 1);
  ASSERT_EQ(::chmod(StoreDir().c_str(), 0300), 0);
  Click("btnStoreRefresh");
  ::chmod(StoreDir().c_str(), 0700);
  EXPECT_TRUE(Platform.ErrorBoxes.empty());
  EXPECT_EQ(RowCount(), 0);
  EXPECT_EQ(StatusLine(), Status(0));
  EXPECT_TRUE(List()->updatesEnabled());
}

// A writer holds the lock of its temporary file while it lives; what nobody holds is a dead
// writer's, whatever process id its name carries.
TEST_F(StoreList, LeftoversOfCrashedSavesAreRemovedOthersStayHidden) {
  const std::string abandoned = ".velmora-1-00112233aabbccdd.tmp";
  const std::string inProgress = ".velmora-1-ffeeddccbbaa9988.tmp";
  WriteFile(InStore(abandoned), std::string("-----BEGIN PRIVATE KEY-----"));
  WriteFile(InStore(inProgress), std::string("x"));
  WriteFile(InStore("a.crt"), std::string("x"));
  const int writer = ::open(InStore(inProgress).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  Click("btnStoreRefresh");
  EXPECT_EQ(RowCount(), 1);
  EXPECT_FALSE(fs::exists(InStore(abandoned)));
  EXPECT_TRUE(fs::exists(InStore(inProgress)));
  ::close(writer);
}

// Rows are made in batches between which the window paints: every file still makes it in,
// once, and the status line counts them when the list is full.
TEST_F(StoreList, AStoreOfThousandsIsListedInFull) {
  constexpr int kFiles = 4500;  // more than two batches
  for (int i = 0; i < kFiles; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'f').append(".crt");
    WriteFile(InStore(name), std::string("x"));
  }
  Click("btnStoreRefresh");
  ASSERT_EQ(RowCount(), kFiles);
  QSet<QString> names;
  for (int row = 0; row < kFiles; ++row) names.insert(Cell(row, 0));
  EXPECT_EQ(names.size(), kFiles);
  EXPECT_TRUE(names.contains(QStringLiteral("f4499.crt")));
  EXPECT_EQ(StatusLine(), Status(kFiles));
  EXPECT_TRUE(List()->updatesEnabled());
}

// Names as a file manager orders them, whatever order the folder gives; a click on a header
// sorts by that column, sizes and dates by value, a second click reverses.
// A file manager's order: case does not count, digit runs by value (zeros in front do not
// count, but still make one order), and a run against another character as a digit would.
TEST(NaturalNameLess, OrdersNamesAsAFileManagerDoes) {
  const std::vector<std::string> ordered = {
      "a-", "a0",   "a00",   "a01",       "a1",       "a2",     "a10", "a_",          "b",
      "B2", "file", "file1", "file1.crt", "file007x", "file7y", "z",   "\xc3\xa9.crt"};
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    SCOPED_TRACE(ordered[i] + " / " + ordered[i + 1]);
    EXPECT_TRUE(NaturalNameLess(ordered[i], ordered[i + 1]));
    EXPECT_FALSE(NaturalNameLess(ordered[i + 1], ordered[i]));
  }
  EXPECT_FALSE(NaturalNameLess("same", "same"));
}

// The list's sort compares the first bytes of the names' keys before the whole keys: names
// that differ only past those bytes, runs of zeros (a digit count of nought), bytes above 0x7F
// and names that are prefixes of others come out in the order the names' comparison gives.
TEST(SortRows, AgreesWithTheNameOrderWhereKeysDifferBeforeOrAfterTheirPrefix) {
  const std::vector<std::string> ordered = {
      "0",
      "00",
      "000x",
      "1a1a1",  // the longest key for its length: two bytes and one per character
      "a",
      "a0000000000000000000",
      "a1",
      "certificate-for-host",
      "certificate-for-host-a.crt",
      "certificate-for-host-b.crt",
      "certificate-for-host-b.crt2",
      "Certificate-for-host-c.crt",
      "file7",
      "file0000000000000000000000008",
      "file9",
      "file10",
      "z",
      "\xc3\xa9",
      "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
      "a",
      "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
      "b"};
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    SCOPED_TRACE(ordered[i] + " / " + ordered[i + 1]);
    ASSERT_TRUE(NaturalNameLess(ordered[i], ordered[i + 1]));
  }
  for (const Qt::SortOrder direction : {Qt::AscendingOrder, Qt::DescendingOrder}) {
    std::vector<TStoreRow> rows;
    // Every other name from the front, then the rest from the back: no order to keep.
    for (std::size_t i = 0; i < ordered.size(); i += 2) rows.push_back({{ordered[i]}, {}});
    for (std::size_t i = ordered.size() - 1 - ordered.size() % 2; i < ordered.size(); i -= 2)
      rows.push_back({{ordered[i]}, {}});
    ASSERT_EQ(rows.size(), ordered.size());
    SortRows(rows, TStoreListModel::colName, direction);
    std::vector<std::string> sorted;
    for (const TStoreRow& row : rows) sorted.push_back(row.Entry.Name);
    std::vector<std::string> expected = ordered;
    if (direction == Qt::DescendingOrder) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
  }
}

TEST_F(StoreList, SortedByNameAtFirstAndByAnyColumnOnItsHeader) {
  struct File {
    const char* name;
    std::size_t size;
    int day;
  };
  const File files[] = {
      {"b10.crt", 3000, 3}, {"b9.crt", 1000, 1}, {"A.key", 20000, 2}, {"c.p12", 500, 4}};
  for (const File& f : files) {
    WriteFile(InStore(f.name), std::string(f.size, 'x'));
    SetModified(InStore(f.name), QDateTime(QDate(2024, 1, f.day), QTime(12, 0)));
  }
  Click("btnStoreRefresh");
  const auto names = [this] {
    QStringList shown;
    for (int row = 0; row < RowCount(); ++row) shown << Cell(row, 0);
    return shown;
  };
  EXPECT_EQ(names(), QStringList({"A.key", "b9.crt", "b10.crt", "c.p12"}));

  struct Case {
    int column;
    QStringList order;  // after one click on the header
  };
  const Case cases[] = {
      {1, {"b9.crt", "b10.crt", "A.key", "c.p12"}},  // Cert, Cert, Key, PFX; ties by name
      {2, {"c.p12", "b9.crt", "b10.crt", "A.key"}},
      {3, {"b9.crt", "A.key", "b10.crt", "c.p12"}},
      {0, {"A.key", "b9.crt", "b10.crt", "c.p12"}},
  };
  QHeaderView* header = List()->horizontalHeader();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    header->setSortIndicator(c.column, Qt::AscendingOrder);
    EXPECT_EQ(names(), c.order);
    header->setSortIndicator(c.column, Qt::DescendingOrder);
    QStringList reversed = c.order;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(names(), reversed);
  }
  // A refresh keeps the order the user chose, and the selection follows its file on a sort.
  header->setSortIndicator(2, Qt::AscendingOrder);
  Click("btnStoreRefresh");
  EXPECT_EQ(names(), QStringList({"c.p12", "b9.crt", "b10.crt", "A.key"}));
  SelectRow("A.key");
  header->setSortIndicator(0, Qt::AscendingOrder);
  ASSERT_TRUE(List()->selectionModel()->hasSelection());
  EXPECT_EQ(List()->selectionModel()->selectedRows().value(0).row(), RowOf("A.key"));
}

// Days left for certificates, red once expired and amber within a month; empty for other
// files; sortable by date with the files that have none last.
TEST_F(StoreList, ExpiresColumnShowsDaysLeftInColourAndSortsByDate) {
  const EVP_PKEYPtr key = MakeECKey("P-256");
  const auto certificate = [&](long Seconds) {
    X509Ptr cert = MakeSelfSignedCert(key.get());
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), Seconds);
    X509_sign(cert.get(), key.get(), EVP_sha256());
    return CertToPEM(cert.get());
  };
  constexpr long kDay = 86400;
  WriteFile(InStore("a-year.crt"), certificate(365 * kDay + 600));
  WriteFile(InStore("b-soon.crt"), certificate(10 * kDay + 600));
  WriteFile(InStore("c-gone.crt"), certificate(-3 * kDay));
  WriteFile(InStore("d.key"), KeyToPKCS8PEM(key.get()));
  Click("btnStoreRefresh");

  struct Row {
    const char* name;
    const char* shown;
    QColor colour;  // invalid: the list's usual text colour
  };
  const Row rows[] = {{"a-year.crt", "365 days", QColor()},
                      {"b-soon.crt", "10 days", QColor(0xB0, 0x6A, 0x00)},
                      {"c-gone.crt", "expired", QColor(0xC0, 0x00, 0x00)},
                      {"d.key", "", QColor()}};
  const int expires = 4;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int row = RowOf(r.name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Cell(row, expires), r.shown);
    const QVariant colour = List()->model()->index(row, expires).data(Qt::ForegroundRole);
    EXPECT_EQ(colour.isValid() ? colour.value<QBrush>().color() : QColor(), r.colour);
  }
  List()->horizontalHeader()->setSortIndicator(expires, Qt::AscendingOrder);
  QStringList order;
  for (int row = 0; row < RowCount(); ++row) order << Cell(row, 0);
  EXPECT_EQ(order, QStringList({"c-gone.crt", "b-soon.crt", "a-year.crt", "d.key"}));
}

}  // namespace
}  // namespace velmora::test

// Loading the driver module by its name or file, as any host does, and refusing one that is
// missing or lacks an entry point, with a message that says what to do.
#include "link/driver_module.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLibrary>
#include <QtCore/QTemporaryDir>

namespace host {
namespace {

// FRENIC_ENTRY_POINTS applies the macro defined here to each entry in its list, so an entry point
// added to that list is checked without a change here. EXPECT rather than ASSERT lets one run
// report every null pointer, each by its name.
void ExpectEveryEntryPoint(const DriverApi& api) {
#define EXPECT_ENTRY_POINT(result, name, parameters) EXPECT_NE(nullptr, api.name) << #name;
  FRENIC_ENTRY_POINTS(EXPECT_ENTRY_POINT)
#undef EXPECT_ENTRY_POINT
}

TEST(DriverModule, ExplicitPathResolvesEveryEntryPoint) {
  DriverModule module;
  QString error;
  // The program directory can stay empty because the explicit path alone finds the module. ASSERT
  // ends the test on a failed load, before the calls below go through the pointers.
  ASSERT_TRUE(module.Load(QStringLiteral(FRENIC_MODULE_PATH), QString(), &error))
      << error.toStdString();
  ExpectEveryEntryPoint(module.Api());
  EXPECT_EQ(1, module.Api().QueryFinishFlag());
  // Calling through the pointers shows more than that they are not null: the QString argument has
  // to cross into the module intact for "42" to come back as the number 42.
  EXPECT_EQ(42, module.Api().PLCAddressChangeIntef(0, QStringLiteral("42")));
}

TEST(DriverModule, FoundByNameBesideTheProgram) {
  QTemporaryDir programDirectory;
  ASSERT_TRUE(programDirectory.isValid());
  const QString copy = programDirectory.filePath(QStringLiteral("libFRENIC5000G11S_P11S.so"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(FRENIC_MODULE_PATH), copy));
  DriverModule module;
  QString error;
  ASSERT_TRUE(module.Load(QString(), programDirectory.path(), &error)) << error.toStdString();
  // A successful load alone could come from a module installed elsewhere on the machine; the path
  // shows that the copy made above was the one taken.
  EXPECT_TRUE(module.FileName().startsWith(programDirectory.path()))
      << module.FileName().toStdString();
  ExpectEveryEntryPoint(module.Api());
}

// As the packages install it: the program in bin/, the module in lib/<multiarch>/frenic/qtN/.
TEST(DriverModule, FoundWhereThePackagesInstallIt) {
  QTemporaryDir prefix;
  ASSERT_TRUE(prefix.isValid());
  const QDir programDirectory(prefix.filePath(QStringLiteral("bin")));
  // The constant is relative to the program's directory. cleanPath folds its steps upward, so that
  // the prefix comparisons here and after the load see a plain path under lib/ and not one that
  // starts with bin/.
  const QString moduleDirectory =
      QDir::cleanPath(programDirectory.filePath(QLatin1String(kInstalledModuleDirectory)));
  ASSERT_TRUE(moduleDirectory.startsWith(prefix.path() + QStringLiteral("/lib/")))
      << moduleDirectory.toStdString();
  // With Qt 6 the path has to end in /frenic/qt6, which keeps modules built for different Qt major
  // versions apart.
  EXPECT_TRUE(moduleDirectory.endsWith(QStringLiteral("/frenic/qt%1").arg(QT_VERSION_MAJOR)))
      << moduleDirectory.toStdString();
  ASSERT_TRUE(QDir().mkpath(programDirectory.path()));
  ASSERT_TRUE(QDir().mkpath(moduleDirectory));
  ASSERT_TRUE(QFile::copy(QStringLiteral(FRENIC_MODULE_PATH),
                          moduleDirectory + QStringLiteral("/libFRENIC5000G11S_P11S.so")));
  DriverModule module;
  QString error;
  ASSERT_TRUE(module.Load(QString(), programDirectory.path(), &error)) << error.toStdString();
  EXPECT_TRUE(module.FileName().startsWith(moduleDirectory)) << module.FileName().toStdString();
  ExpectEveryEntryPoint(module.Api());
}

TEST(DriverModule, MissingFileIsNamedWithTheWayOut) {
  DriverModule module;
  QString error;
  EXPECT_FALSE(
      module.Load(QStringLiteral("/nonexistent/libFRENIC5000G11S_P11S.so"), QString(), &error));
  EXPECT_TRUE(error.contains(QLatin1String("/nonexistent/libFRENIC5000G11S_P11S.so")))
      << error.toStdString();
  EXPECT_TRUE(error.contains(QLatin1String("--driver"))) << error.toStdString();
}

TEST(DriverModule, NotBesideTheProgramNorOnTheLibraryPath) {
  // A bare name makes QLibrary search the system's library path. If that finds the module, the
  // load below could succeed too, and the failure under test would not occur.
  QLibrary systemWide(QString::fromLatin1(kModuleName));
  if (systemWide.load()) GTEST_SKIP() << "the module is installed on this machine";
  QTemporaryDir emptyDirectory;
  DriverModule module;
  QString error;
  EXPECT_FALSE(module.Load(QString(), emptyDirectory.path(), &error));
  EXPECT_TRUE(error.contains(QLatin1String("was not found"))) << error.toStdString();
  EXPECT_TRUE(error.contains(emptyDirectory.path())) << error.toStdString();  // where it looked
  EXPECT_TRUE(error.contains(QLatin1String("cmake --build"))) << error.toStdString();
}

TEST(DriverModule, MissingEntryPointsAreNamed) {
  DriverModule module;
  QString error;
  EXPECT_FALSE(module.Load(QStringLiteral(FRENIC_INCOMPLETE_MODULE_PATH), QString(), &error));
  // Two missing names in one message show that the search goes on after the first one it cannot
  // resolve.
  EXPECT_TRUE(error.contains(QLatin1String("ComCommunication"))) << error.toStdString();
  EXPECT_TRUE(error.contains(QLatin1String("SetRegisterData"))) << error.toStdString();
  // SetComInfo is not reported as missing, yet its pointer must still be null after the failed
  // load.
  EXPECT_FALSE(error.contains(QLatin1String("SetComInfo"))) << error.toStdString();
  EXPECT_EQ(nullptr, module.Api().SetComInfo);  // nothing half-resolved is left to call
}

}  // namespace
}  // namespace host

// Loads the built module by its file name, as a host does, and uses it through the resolved
// entry points only.
#include <gtest/gtest.h>

#include <QtCore/QLibrary>

#include "frenic_driver.h"

namespace {

// Each test gets its own QLibrary, loaded before the body and unloaded after it.
class ModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    library.setFileName(QStringLiteral(FRENIC_MODULE_PATH));
    // A fatal failure in SetUp keeps the test body from running, so no test resolves names in a
    // module that did not load.
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
  }
  void TearDown() override { library.unload(); }

  // The cast is unchecked: Fn has to be the exact type of the entry point called name. A name the
  // module does not export gives a null pointer, so test the result before calling it.
  template <typename Fn>
  Fn Resolve(const char* name) {
    return reinterpret_cast<Fn>(library.resolve(name));
  }

  QLibrary library;
};

TEST_F(ModuleTest, ResolvesEveryHostEntryPoint) {
  for (const char* name : frenic::kEntryPointNames) {
    SCOPED_TRACE(name);
    EXPECT_NE(nullptr, library.resolve(name));
  }
}

TEST_F(ModuleTest, EntryPointsReachTheOneDriverObject) {
  auto setComInfo = Resolve<frenic::SetComInfoFn>("SetComInfo");
  auto setRegisterData = Resolve<frenic::SetRegisterDataFn>("SetRegisterData");
  auto getRegisterData = Resolve<frenic::GetRegisterDataFn>("GetRegisterData");
  auto queryFinishFlag = Resolve<frenic::QueryFinishFlagFn>("QueryFinishFlag");
  auto addressChange = Resolve<frenic::PLCAddressChangeIntefFn>("PLCAddressChangeIntef");
  ASSERT_TRUE(setComInfo && setRegisterData && getRegisterData && queryFinishFlag &&
              addressChange);

  ComInfo info{};
  // A nonzero value going in makes the 0 read afterwards proof that the call wrote through the
  // pointer.
  info.resetWordA = 7;
  setComInfo(&info);
  EXPECT_EQ(0, info.resetWordA);
  EXPECT_EQ(1, queryFinishFlag());
  EXPECT_EQ(-3, addressChange(0, QStringLiteral(" -3 ")));

  // The length is explicit, and the two bytes make up the one word written and read back below.
  QByteArray data("\x34\x12", 2);
  EXPECT_EQ(1, setRegisterData(QString(), 3, QStringLiteral("10"), 0, &data, 1, 0, 0));
  QByteArray out;
  EXPECT_EQ(1, getRegisterData(QString(), 3, QStringLiteral("10"), 0, &out, 1));
  EXPECT_EQ(data, out);
  setComInfo(nullptr);
}

// The driver object is built at load and destroyed at unload: a second load starts afresh.
TEST_F(ModuleTest, UnloadDestroysTheDriverAndReloadStartsAfresh) {
  auto addListReadVar = Resolve<frenic::AddListReadVarFn>("AddListReadVar");
  ASSERT_NE(nullptr, addListReadVar);
  VarInfo var;
  var.label = QStringLiteral("kept until unload");
  var.data = QByteArray(64, 'x');
  addListReadVar(&var);
  // Adding the same variable again returns 2, so the 1 after the reload shows that the earlier
  // entries are gone.
  EXPECT_EQ(2, addListReadVar(&var));

  ASSERT_TRUE(library.unload());
  ASSERT_TRUE(library.load());
  // The old pointer led into the unloaded module and must not be called again; it has to be
  // resolved anew after each load.
  addListReadVar = Resolve<frenic::AddListReadVarFn>("AddListReadVar");
  ASSERT_NE(nullptr, addListReadVar);
  EXPECT_EQ(1, addListReadVar(&var));
}

}  // namespace

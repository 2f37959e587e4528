// The panel and its built-in simulator on a desktop that writes numbers
// with a decimal comma: the line must not notice.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "panel_fixture.h"

namespace haldra::testing {
namespace {

// A locale whose only category is a decimal comma, compiled into a
// throw-away folder (the machine need not have any such locale installed).
class DecimalCommaLocale {
  public:
    explicit DecimalCommaLocale(const std::filesystem::path& folder) {
        const auto source = folder / "comma.def";
        std::ofstream(source) << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\n"
                                 "grouping 3\nEND LC_NUMERIC\n";
        const std::string command = "localedef -c -f UTF-8 -i '" + source.string() + "' '" +
                                    (folder / kName).string() + "' >/dev/null 2>&1";
        // localedef warns (exit 1) about the categories left out.
        [[maybe_unused]] const int ignored = std::system(command.c_str());
        ::setenv("LOCPATH", folder.c_str(), 1);
        previous_ = std::setlocale(LC_NUMERIC, nullptr);
        active_ = std::setlocale(LC_NUMERIC, kName) != nullptr &&
                  std::localeconv()->decimal_point == std::string(",");
    }
    ~DecimalCommaLocale() {
        std::setlocale(LC_NUMERIC, previous_.c_str());
        ::unsetenv("LOCPATH");
    }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    bool active() const { return active_; }

  private:
    static constexpr const char* kName = "xx_XX.UTF-8";
    std::string previous_;
    bool active_ = false;
};

class DecimalCommaTest : public PanelTest {
  protected:
    sim::SimulatorConfig SimulatorSetup() override {
        auto config = PanelTest::SimulatorSetup();
        config.unit.irradianceSetpoint = 1.25;
        config.unit.maxIrradiance = 12.75;
        return config;
    }
    void SetUp() override {
        locale = std::make_unique<DecimalCommaLocale>(home.root());
        if (!locale->active()) {
            GTEST_SKIP() << "no decimal-comma locale could be made (localedef missing?)";
        }
        PanelTest::SetUp();
    }
    void TearDown() override {
        if (window) {
            PanelTest::TearDown();
        }
        locale.reset();
    }

    std::unique_ptr<DecimalCommaLocale> locale;
};

TEST_F(DecimalCommaTest, NumbersCrossTheLineWithADecimalPoint) {
    ConnectWithLampReady();
    EXPECT_EQ(Text(id::Setpoint), "1.25");
    EXPECT_EQ(Text(id::MaxOutput), "12.75");
    ClickAndRun(id::SetpointUp);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"SIR2.25", "GIR"}));
    EXPECT_EQ(Text(id::Setpoint), "2.25");
}

}  // namespace
}  // namespace haldra::testing

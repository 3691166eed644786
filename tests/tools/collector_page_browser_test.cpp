// The collector's web page in a real browser, as a person sees it: the chart is drawn, the
// tables hold the numbers of the stored envelopes, nothing goes wrong in the console; and when
// its store cannot be read, the page says so. Screenshots are kept in the build folder
// (test-artifacts/collector-page*.png).

#include <gtest/gtest.h>

#include "platform/foundation/clock.h"
#include "tests/support/clickhouse_server.h"
#include "tests/support/headless_chromium.h"
#include "tests/tools/collector_fixture.h"
#include "tests/tools/page_data.h"

using namespace collector_test;
using platform::Value;

namespace {

// The rows of a table's body, each a list of its cells' texts.
std::string rowsOf(const std::string& table) {
  return "[...document.querySelectorAll('#" + table +
         " tbody tr')].map(row => [...row.cells].map(cell => cell.textContent))";
}

// How many pixels of a canvas have the colour of the chart's bars.
std::string barPixels(const std::string& canvas) {
  return "(() => { const c = document.getElementById('" + canvas +
         "'); const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let n = 0;"
         " for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - 91) < 12 && Math.abs(d[i + 1] - 127) < 12 &&"
         " Math.abs(d[i + 2] - 214) < 12 && d[i + 3] > 200) n++; return n; })()";
}

}  // namespace

TEST_F(CollectorTest, ThePageShowsTheStoredNumbersInABrowser) {
  testing_support::CollectorProcess::Options options;
  options.arguments = {"--page-port", "0"};
  start(options);
  // Around the hour that is now, so that the page's default windows hold the data.
  int64_t now = static_cast<int64_t>(platform::Clock::millisecondsSince1970());
  for (const auto& item : pageData(now - now % 3'600'000)) {
    ASSERT_EQ(upload(item.envelope, "/unify_logs", libraryHeaders(item.codes)).status, 200) << collector().log();
  }

  std::unique_ptr<testing_support::HeadlessChromium> browser;
  try {
    browser = std::make_unique<testing_support::HeadlessChromium>(1280, 1800);
  } catch (const testing_support::ChromiumUnavailable& problem) {
    GTEST_SKIP() << "no headless browser on this machine, so the page is not looked at: " << problem.what();
  }
  browser->open("http://127.0.0.1:" + std::to_string(collector().pagePort()) + "/");
  ASSERT_TRUE(browser->waitFor("document.getElementById('status').textContent.startsWith('Updated')", 30))
      << browser->evaluate("document.getElementById('status').textContent") << collector().log();
  browser->screenshot(std::filesystem::path(ARTIFACT_DIR) / "collector-page.png");

  Value cards = browser->evaluate(
      "Object.fromEntries([...document.querySelectorAll('#summary [data-key]')].map(c => [c.dataset.key,"
      " c.textContent]))");
  EXPECT_EQ(
      cards,
      (Value{
          {"envelopes", "4"}, {"events", "8"}, {"sessions", "4"}, {"pages", "4"}, {"devices", "2"}, {"errors", "2"}}));
  EXPECT_GT(browser->evaluate(barPixels("events-chart")).get<int64_t>(), 100) << "no bars in the events chart";
  EXPECT_EQ(browser->evaluate(rowsOf("top-events")),
            (Value::array({Value::array({"purchase", "4"}), Value::array({"share", "2"}),
                           Value::array({"level_up", "1"}), Value::array({"search", "1"})})));
  EXPECT_EQ(browser->evaluate(rowsOf("pages")),
            (Value::array({Value::array({"home", "3", "2 s"}), Value::array({"settings", "1", "700 ms"})})));
  int64_t sessions = 0;
  for (const auto& row : browser->evaluate(rowsOf("sessions"))) sessions += std::stoll(row[1].get<std::string>());
  EXPECT_EQ(sessions, 4);
  Value errors = browser->evaluate(rowsOf("errors"));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0][4], "crash one");
  EXPECT_EQ(errors[1][4], "crash two");
  EXPECT_EQ(errors[1][2], pageDeviceB().substr(0, 12));
  std::vector<std::string> records;
  for (const auto& row : browser->evaluate(rowsOf("envelopes"))) records.push_back(row[5].get<std::string>());
  EXPECT_EQ(records, (std::vector<std::string>{"1", "3", "6", "9"}));
  EXPECT_EQ(browser->evaluate(rowsOf("imprint"))[0][0], "report_policy");
  EXPECT_EQ(browser->problems(), std::vector<std::string>{});
}

TEST(CollectorPageInABrowser, SaysWhyWhenItsStoreCannotBeRead) {
  testing_support::ClickHouseServer clickHouse;
  try {
    clickHouse.start();
  } catch (const testing_support::ClickHouseUnavailable& problem) {
    GTEST_SKIP() << "clickhouse-server cannot start on this machine: " << problem.what();
  }
  testing_support::CollectorProcess::Options options;
  options.arguments = {"--page-port", "0", "--store", clickHouse.storeUrl("larkspur_down")};
  testing_support::CollectorProcess collector(options);
  std::unique_ptr<testing_support::HeadlessChromium> browser;
  try {
    browser = std::make_unique<testing_support::HeadlessChromium>(1280, 900);
  } catch (const testing_support::ChromiumUnavailable& problem) {
    GTEST_SKIP() << "no headless browser on this machine, so the page is not looked at: " << problem.what();
  }
  clickHouse.kill();

  browser->open("http://127.0.0.1:" + std::to_string(collector.pagePort()) + "/");
  const std::string status = "document.getElementById('status')";
  ASSERT_TRUE(browser->waitFor(status + ".className === 'problem'", 30)) << browser->evaluate(status + ".textContent");
  std::string shown = browser->evaluate(status + ".textContent").get<std::string>();
  EXPECT_NE(shown.find("Cannot show the numbers"), std::string::npos) << shown;
  EXPECT_NE(shown.find("the store cannot be read: ClickHouse"), std::string::npos) << shown;
  browser->screenshot(std::filesystem::path(ARTIFACT_DIR) / "collector-page-store-down.png");
  // Nothing on the page broke beyond the answers that said so.
  for (const auto& problem : browser->problems()) {
    EXPECT_NE(problem.find("status of 503"), std::string::npos) << problem;
  }
  EXPECT_EQ(collector.stop(), 0) << collector.log();
}

#include <gtest/gtest.h>

#include <string>

#include "app/run.h"
#include "build_config.h"
#include "config/app_context.h"

using namespace orvelle;

TEST(AppContext, CarriesTheBuiltInValues) {
    auto context = config::build_app_context(config::ShellAssets::embedded());
    EXPECT_EQ(context.configuration.product_name, "Orvelle");
    EXPECT_EQ(context.configuration.version, "1.0.3");
    EXPECT_EQ(context.configuration.identifier, "com.velmaro.charts.desktop");
    EXPECT_EQ(context.package.version, (config::SemanticVersion{1, 0, 3, "", ""}));
    EXPECT_EQ(context.package.description, "Orvelle desktop app");
    EXPECT_EQ(context.package.package_name, "orvelle");
    ASSERT_TRUE(context.default_icon);
    EXPECT_EQ(context.default_icon->width, 32u);
}

// The window title, the guard's name and the messages carry the product name
// as literals of their own; they must not drift from the built-in one.
TEST(AppContext, ProgramLiteralsAgreeWithTheProduct) {
    const std::string product = build::PRODUCT_NAME;
    EXPECT_EQ(app::WINDOW_TITLE, product);
    EXPECT_EQ(std::string(app::SINGLE_INSTANCE_MUTEX), "Local\\" + product + ".Desktop.Singleton");
    EXPECT_EQ(std::string(app::SINGLE_INSTANCE_LOCK_FILE), product + ".Desktop.Singleton.lock");
    EXPECT_EQ(std::string(app::RUN_ERROR), "error while running " + product);
    EXPECT_NE(std::string(app::CONTEXT_ERROR).find(product), std::string::npos);
    EXPECT_EQ(std::string(build::APP_VERSION), "1.0.3");
}

TEST(AppContext, SemanticVersionParsing) {
    struct Case {
        const char* text;
        std::optional<config::SemanticVersion> expected;
    };
    const Case cases[] = {
        {"1.0.3", config::SemanticVersion{1, 0, 3, "", ""}},
        {"10.20.30-rc.1+build.5", config::SemanticVersion{10, 20, 30, "rc.1", "build.5"}},
        {"1.0", std::nullopt},
        {"01.0.3", std::nullopt},
        {"1.0.3-", std::nullopt},
        {"1.x.3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(config::parse_semantic_version(c.text), c.expected);
    }
}

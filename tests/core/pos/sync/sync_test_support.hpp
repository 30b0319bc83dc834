/*
 * Gives the sync tests a database together with a running fake cloud and a configuration that
 * points at it, and brings the outbox and store test helpers into this namespace.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/config/config.hpp"
#include "tests/core/pos/outbox/outbox_fixture.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::sync::testing {

using outbox::testing::at;
using outbox::testing::OutboxDb;
using outbox::testing::text_at;
using store::Connection;
using store::testing::TempDir;

// The database with the fake cloud running and a configuration paired to it.
class PairedDb : public OutboxDb {
public:
    // The address is known only after the cloud has started, so the configuration is completed
    // here and not in the member initialisers.
    void SetUp() override {
        OutboxDb::SetUp();
        base = cloud.start();
        ASSERT_FALSE(base.empty());
        paired.api_base = base;
        paired.device_token = "device-token";
    }
    void TearDown() override { cloud.stop(); }

    test::FakeCloud cloud;
    std::string base;
    config::Config paired = config::default_config();
};

}  // namespace tavolin::sync::testing

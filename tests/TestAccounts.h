#pragma once

// The accounts a test's gateway simulator knows: the login the tests send under, and a second one that
// never has a password in the store.

#include "GatewaySim.h"

#include <memory>
#include <QByteArray>

namespace testaccounts {

inline const QByteArray login = "06501234567";
inline const QByteArray password = "geheim";
inline const QByteArray otherLogin = "06507777777";
inline const QByteArray otherPassword = "anderes";

// A simulator on 127.0.0.1 that knows both accounts; null when it cannot listen.
inline std::unique_ptr<GatewaySim> listeningSimulator()
{
    auto sim = std::make_unique<GatewaySim>();
    GatewaySim::Config config;
    config.accounts = {{login, password}, {otherLogin, otherPassword}};
    config.host = "127.0.0.1";
    sim->setConfig(config);
    return sim->listen() ? std::move(sim) : nullptr;
}

} // namespace testaccounts

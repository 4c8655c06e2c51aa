// The demo script's check that the simulator's port is free before it starts one: a program
// already listening there would otherwise answer the readiness check in the simulator's place.

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>

namespace {

// The check's exit code and all it wrote to stderr, where the refusal message goes.
struct CheckResult {
    int exitCode = -1;
    QString message;
};

// Runs the script from the source tree under bash with the port as its only argument and waits up
// to 30 seconds; EXPECT rather than ASSERT lets a timeout still hand a result back.
CheckResult checkPort(quint16 port) {
    QProcess check;
    check.start(QStringLiteral("bash"),
                {QStringLiteral(MALLPOS_SOURCE_DIR "/scripts/lib/port-free.sh"),
                 QString::number(port)});
    EXPECT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
    return {check.exitCode(), QString::fromUtf8(check.readAllStandardError())};
}

TEST(DemoPortCheckTest, aListenerOnThePortFailsTheCheckWithAMessageAndAFreedPortPasses) {
    const struct {
        const char* name;
        QHostAddress address;
    } listeners[] = {
        {"loopback", QHostAddress(QHostAddress::LocalHost)},
        {"every IPv4 address", QHostAddress(QHostAddress::AnyIPv4)},
    };
    // SCOPED_TRACE names the address in any failure, since both cases run identical checks.
    for (const auto& listener : listeners) {
        SCOPED_TRACE(listener.name);
        QTcpServer server;
        // Port 0 lets the system pick a free port, so the test never collides with a fixed one.
        ASSERT_TRUE(server.listen(listener.address, 0));
        const quint16 port = server.serverPort();

        const CheckResult busy = checkPort(port);
        EXPECT_NE(busy.exitCode, 0);
        EXPECT_TRUE(busy.message.contains(QStringLiteral("Port %1").arg(port))) << busy.message.toStdString();
        EXPECT_TRUE(busy.message.contains(QStringLiteral("already in use"))) << busy.message.toStdString();

        // Closing frees that same port, so the second check must exit 0 and print nothing.
        server.close();
        const CheckResult free = checkPort(port);
        EXPECT_EQ(free.exitCode, 0) << free.message.toStdString();
        EXPECT_TRUE(free.message.isEmpty()) << free.message.toStdString();
    }
}

}  // namespace

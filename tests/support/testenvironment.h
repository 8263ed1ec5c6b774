#pragma once

#include <QString>

namespace TestSupport {

// Gives the test process private directories before Qt caches any path: settings
// (XDG_CONFIG_HOME), the temporary directory (TMPDIR), HOME with its Desktop, and
// the settings identity of the program. Nothing a test does reaches the user's files.
class TestEnvironment final
{
public:
    TestEnvironment();
    ~TestEnvironment();

    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    static QString root();
    static QString configDir();
    static QString tempDir();
    static QString homeDir();
    static QString desktopDir();

private:
    QString root_;
};

} // namespace TestSupport

// main() for a Qt Test class: private directories, the offscreen platform and a
// QApplication (widgets work in every test).
#define TANDREL_TEST_MAIN(TestClass)                                                               \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        TestSupport::TestEnvironment environment;                                                  \
        QApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

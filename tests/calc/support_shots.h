#pragma once
// What the screenshot helpers share: showing a window and saving its picture.

#include <QDir>
#include <QTest>
#include <QWidget>

#include <cstdio>

namespace test_support {

// Shows `window`, waits for it to be painted and saves it as `folder`/`name`.
inline bool shoot(QWidget& window, const QString& folder, const QString& name)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed: %s\n", qPrintable(name));
    QTest::qWait(150);
    const QString file = QDir(folder).filePath(name);
    const bool ok = window.grab().save(file);
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(file), window.width(), window.height());
    return ok;
}

} // namespace test_support

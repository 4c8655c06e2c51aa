#pragma once

#include <QLocale>

class QCoreApplication;
class QTranslator;

// Puts Qt's own texts (file dialogs, context menus, standard buttons) into the language of
// the rest of the terminal. The translator belongs to `app`; null when Qt's catalogue for
// `locale` is not installed (Debian: qt6-translations-l10n), and Qt keeps its English.
QTranslator* installQtTranslations(QCoreApplication& app,
                                   const QLocale& locale = QLocale(QLocale::Chinese,
                                                                   QLocale::China));

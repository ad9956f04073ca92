#pragma once
// One language for every line a headless run prints: the operator messages
// of the workers (written in Chinese) and the run's own lines (written in
// English) are put into English, or into Chinese when config.ini asks for
// it with [UI] Language=zh.

#include <QSettings>
#include <QString>

namespace headlesslog {

enum class Language { English, Chinese };

// English unless [UI] Language names Chinese ("zh", "zh_CN", "cn", "chinese", "中文").
Language languageFrom(const QSettings& config);

// The language of this run; set once before anything is printed.
void setLanguage(Language language);
Language language();

// `message` in the run's language. A message of neither catalogue is
// returned as it is.
QString text(const QString& message);
QString text(const QString& message, Language language);

} // namespace headlesslog

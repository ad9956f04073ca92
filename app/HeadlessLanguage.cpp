/*
 * Translates whole operator messages between Chinese and English by matching them against a table
 * of message pairs. Each text of a pair becomes a Form, a regular expression with one capture per
 * placeholder. text() tries the forms of the source language in table order, and translate() puts
 * the captured values into the other language's text. The chosen language is one process-wide
 * value, set with setLanguage() and read again for each message, while the table is built on first
 * use and then only read.
 */
#include "HeadlessLanguage.h"

#include <QRegularExpression>
#include <QVector>
#include <atomic>

namespace headlesslog {

namespace {

// Atomic, so a language change and messages from other threads may overlap.
std::atomic<int> g_language { int(Language::English) };

// The same message in both languages; %1.. stand for the parts that vary
// (numbers, file names). More specific forms come before the shorter ones
// they would otherwise fall under.
struct Pair
{
    const char16_t* chinese;
    const char16_t* english;
};

// The first match wins in either direction, so the order has to suit both languages. If "recording
// failed: %1" stood first, it would swallow "recording failed: a.dat was deleted (3 frames lost)"
// with all the rest as %1. A new entry needs the same placeholder numbers on both sides.
const Pair kCatalogue[] = {
    // Playback and processing
    { u"已打开数据: %1", u"opened %1" },
    { u"共%1Ping数据", u"%1 ping frames" },
    { u"数据读取完成;", u"replay complete" },
    { u"数据文件无法打开: %1", u"cannot open the recording %1" },
    { u"数据错误... 跳过 %1 字节", u"damaged data: %1 bytes skipped" },
    { u"数据错误...", u"bad frame" },
    { u"数据丢包 ：%1   %2共丢失:  %3", u"ping gap: ping %1 after ping %2 (%3 gaps so far)" },
    { u"数据未处理 ：%1Ping   共未处理:  %2", u"pings not processed: %1 (%2 in all)" },
    { u"数据未处理 ：%1Ping (处理跟不上接收) (已记录)",
        u"pings not processed: %1 (processing fell behind reception; recorded)" },
    { u"数据未处理 ：%1Ping (处理跟不上接收)", u"pings not processed: %1 (processing fell behind reception)" },
    { u"结束时数据未处理 ：%1Ping (已记录)", u"pings not processed at the end: %1 (recorded)" },
    { u"结束时数据未处理 ：%1Ping", u"pings not processed at the end: %1" },
    { u"DLL加载错误", u"the detection library cannot be loaded" },
    { u"姿态数据时间回退,无法进行横摇稳定...", u"attitude time went backwards: no roll stabilisation" },
    { u"缺少姿态数据,无法进行横摇稳定....", u"no attitude data: no roll stabilisation" },
    // Sensors
    { u"航向数据丢失...", u"heading data lost" },
    { u"GNSS数据丢失...", u"GNSS data lost" },
    { u"姿态数据丢失...", u"attitude data lost" },
    { u"ZDA数据丢失...", u"ZDA data lost" },
    // Recording
    { u"记录数据: %1", u"recording to %1" },
    { u"继续记录数据: %1", u"recording continues in %1" },
    { u"数据文件已存在,不覆盖: %1 ;记录到: %2", u"%1 exists and is kept; recording to %2" },
    { u"数据文件已存在,不覆盖: %1", u"%1 exists and is kept" },
    { u"数据保存失败... %1 已被删除 (%2 帧丢失)", u"recording failed: %1 was deleted (%2 frames lost)" },
    { u"数据保存失败... %1", u"recording failed: %1" },
    // Link
    { u"开始连接换能器....请等待;", u"connecting to the sonar head, please wait" },
    { u"连接已取消;", u"connection cancelled" },
    { u"连接失败...请检查设备;", u"connection failed: check the device" },
    { u"连接成功;", u"connected" },
    { u"数据接收成功;", u"data received" },
    { u"数据接收失败...请检查固件;", u"no data received: check the firmware" },
    { u"网络断开连接失败...请检查固件;", u"disconnecting failed: check the firmware" },
    { u"网络连接已断开...;", u"disconnected" },
    { u"数据接收失败,断开连接;", u"data reception failed, disconnected" },
    { u"网络连接中断: 换能器关闭了连接;", u"connection lost: the sonar head closed the connection" },
    { u"网络连接中断: %1秒内没有收到数据;", u"connection lost: no data for %1 s" },
    { u"网络连接中断: %1;", u"connection lost: %1" },
    { u"未收到数据...换能器%1秒内没有发送Ping数据;", u"no data: the sonar head sent no ping for %1 s" },
    { u"未收到任何Ping数据;", u"no ping received" },
    { u"%1秒后重新连接 (第 %2 次);", u"reconnecting in %1 s (attempt %2)" },
    { u"重新连接换能器 (第 %1 次)....请等待;", u"reconnecting to the sonar head (attempt %1), please wait" },
    { u"重新连接成功 (第 %1 次尝试);", u"reconnected (attempt %1)" },
    { u"重新连接失败: %1;", u"reconnection failed: %1" },
    { u"重新连接 %1 次", u"reconnected %1 times" },
    // The headless runs' own lines
    { u"测深点: %1 个, 来自 %2 Ping (%3 Ping 无测深点)", u"soundings: %1 from %2 pings (%3 pings without)" },
    { u"测深点已写入 %1", u"soundings written to %1" },
    { u"网格已写入 %1 和 %2", u"grid written to %1 and %2" },
    { u"%1 帧已由 %2 个线程重新处理, 用时 %3 秒", u"%1 frames reprocessed on %2 workers in %3 s" },
    { u"声速剖面: %1", u"sound-velocity profile: %1" },
    { u"%1 回放未完成", u"replay of %1 did not complete" },
    { u"%1 中没有 Ping 数据", u"%1 holds no ping frame" },
    { u"无法读取 %1", u"cannot read %1" },
    { u"无法打开 %1", u"cannot open %1" },
};

struct Form
{
    QRegularExpression pattern;
    // "reconnecting in %1 s (attempt %2)" gives { 1, 2 }. The numbers are stored because a text
    // may use its placeholders in another order.
    QVector<int> captureSlots; // placeholder number of each capture, in order
    QString text;
};

Form formOf(const QString& text)
{
    // One digit only, so a text can use %0 to %9; "%12" would be read as %1 followed by a 2.
    static const QRegularExpression placeholder(QStringLiteral("%(\\d)"));
    Form f;
    f.text = text;
    // The anchors make the pattern cover the message from start to end. They also force a lazy
    // capture at the end of a text to take in the whole remaining value.
    QString re = QStringLiteral("^");
    int at = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The fixed text is escaped, since dots and brackets in the messages would otherwise act
        // as pattern syntax.
        re += QRegularExpression::escape(text.mid(at, m.capturedStart() - at)) + QStringLiteral("(.*?)");
        f.captureSlots.append(m.captured(1).toInt());
        at = m.capturedEnd();
    }
    // The rest after the last placeholder. For a text without placeholders this is all of it, and
    // captureSlots stays empty.
    re += QRegularExpression::escape(text.mid(at)) + QStringLiteral("$");
    f.pattern.setPattern(re);
    // Lets a value contain a line break, which "." would not match by default.
    f.pattern.setPatternOptions(QRegularExpression::DotMatchesEverythingOption);
    return f;
}

struct Entry
{
    Form chinese, english;
};

const QVector<Entry>& catalogue()
{
    // Built once on first use, which the language makes thread-safe for a local static. The order
    // of kCatalogue is kept, as text() depends on it.
    static const QVector<Entry> entries = [] {
        QVector<Entry> e;
        for (const Pair& p : kCatalogue)
            e.append(Entry { formOf(QString::fromUtf16(p.chinese)), formOf(QString::fromUtf16(p.english)) });
        return e;
    }();
    return entries;
}

// `message` read as `from` and written as `to`; false when it is not `from`.
bool translate(const QString& message, const Form& from, const Form& to, QString* out)
{
    // On a mismatch *out is left alone, so the caller can go on with the next entry.
    const QRegularExpressionMatch m = from.pattern.match(message);
    if (!m.hasMatch())
        return false;
    const QString& result = to.text;
    // Every placeholder at once, so a value holding "%2" stays as it is.
    static const QRegularExpression placeholder(QStringLiteral("%(\\d)"));
    QString filled;
    int at = 0;
    for (auto it = placeholder.globalMatch(result); it.hasNext();) {
        const QRegularExpressionMatch p = it.next();
        filled += result.mid(at, p.capturedStart() - at);
        // Finds which capture holds this placeholder number. With slots { 1, 2 }, "%2" is at index
        // 1 and is read as captured(2), because captured(0) is the whole match.
        const int slot = from.captureSlots.indexOf(p.captured(1).toInt());
        // A number the source text does not have is filled with nothing.
        filled += slot >= 0 ? m.captured(slot + 1) : QString();
        at = p.capturedEnd();
    }
    filled += result.mid(at);
    *out = filled;
    return true;
}

} // namespace

Language languageFrom(const QSettings& config)
{
    const QString v = config.value(QStringLiteral("UI/Language")).toString().trimmed().toLower();
    // " ZH_CN " is trimmed and lowered to "zh_cn" and gives Chinese. The separator is required, so
    // "zhx" falls to English, as does a missing setting.
    const bool chinese = v == QLatin1String("zh") || v.startsWith(QLatin1String("zh_"))
        || v.startsWith(QLatin1String("zh-")) || v == QLatin1String("cn") || v == QLatin1String("chinese")
        || v == QStringLiteral("中文");
    return chinese ? Language::Chinese : Language::English;
}

void setLanguage(Language l)
{
    // Applies from the next message on; the table holds both directions and need not be rebuilt.
    g_language.store(int(l));
}

Language language()
{
    return Language(g_language.load());
}

QString text(const QString& message)
{
    return text(message, language());
}

QString text(const QString& message, Language l)
{
    QString out;
    for (const Entry& e : catalogue()) {
        // For "reconnecting in 5 s (attempt 2)" with Chinese wanted, the English form matches, and
        // 5 and 2 move into the Chinese text.
        const bool done = l == Language::English ? translate(message, e.chinese, e.english, &out)
                                                 : translate(message, e.english, e.chinese, &out);
        if (done)
            return out;
    }
    // A message that fits no form, such as one already in the wanted language, is passed on
    // unchanged instead of being lost.
    return message;
}

} // namespace headlesslog

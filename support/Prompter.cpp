/*
 * Sends each message to the prompter held in one process-wide pointer, or to a stderr printer
 * while that pointer is null.
 */
#include "Prompter.h"

#include "WriteLog.h"

#include <cstdio>

namespace billscan {

namespace {
Prompter* gPrompter = nullptr;
}

MessageAnswer StderrPrompter::show(const Message& message)
{
    QString text = message.text;
    text.replace(u'\r', u'\n');
    const QByteArray out = EncodeNarrow(message.title + QStringLiteral(": ") + text) + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    return message.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
}

Prompter& CurrentPrompter()
{
    static StderrPrompter fallback;
    return gPrompter ? *gPrompter : fallback;
}

void SetPrompter(Prompter* prompter)
{
    // Only the pointer is kept and nothing here deletes it, so the prompter must outlive its
    // installation.
    gPrompter = prompter;
}

} // namespace billscan

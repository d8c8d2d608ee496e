// SPDX-License-Identifier: MIT
#include "flashcli/statusline.h"

#include <QStringList>

int StatusLine::percentOf(int block, int total) {
    return total > 0 ? int(qBound(0LL, block * 100LL / total, 100LL)) : 100;
}

QString StatusLine::text() const {
    return render(Form());
}

QString StatusLine::render(const Form& form) const {
    QStringList parts;
    const QString& leadText = form.compact && !shortLead.isEmpty() ? shortLead : lead;
    if (!leadText.isEmpty())
        parts << leadText;
    if (percent >= 0) {
        const int shown = qBound(0, percent, 100);
        if (form.bar > 0) {
            const int filled = shown * form.bar / 100;
            parts << QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                         QString(form.bar - filled, QLatin1Char(' ')) +
                         QStringLiteral("] %1%").arg(shown, 3);
        } else {
            parts << QString::number(shown) + QLatin1Char('%');
        }
        if (form.estimate && !estimate.isEmpty())
            parts << estimate;
    }
    if (form.timing && !timing.isEmpty())
        parts << timing;
    const QString& tailText = form.compact && !shortTail.isEmpty() ? shortTail : tail;
    if (!tailText.isEmpty())
        parts << tailText;
    return parts.join(form.compact ? QStringLiteral(" ") : QStringLiteral("  "));
}

QString StatusLine::widestBar(Form form, int columns) const {
    form.bar = ShortestBar;
    const QString narrowest = render(form);
    if (narrowest.size() > columns)
        return QString();
    form.bar = int(qMin<qsizetype>(BarWidth, ShortestBar + columns - narrowest.size()));
    return render(form);
}

QString StatusLine::fitted(int columns) const {
    const QString full = text();
    if (columns <= 0 || full.size() <= columns)
        return full;
    Form form;
    form.timing = false;
    if (percent >= 0) {
        const QString narrowed = widestBar(form, columns);
        if (!narrowed.isEmpty())
            return narrowed;
        form.estimate = false;
        const QString withoutEstimate = widestBar(form, columns);
        if (!withoutEstimate.isEmpty())
            return withoutEstimate;
    }
    form.estimate = false;
    form.bar = 0;
    const QString percentOnly = render(form);
    if (percentOnly.size() <= columns)
        return percentOnly;
    form.compact = true;
    return render(form).left(columns);
}

#pragma once
// Text rules of both reports: cleaning the free-text values field users
// type (values that run on into the next labelled value, trailing
// separators), the two vocabularies conditions and automation answers are
// normalised into, and the share of a total as the reports print it.
// Pure functions; they never fail.
#include <QString>
#include <QStringView>

namespace ostrel {

// White space collapsed, cut before the first photo or message label
// ("Audit photos:", "Messages:", ...), trailing "|;,:-" and blanks removed.
QString assetReportStripMetadata(QStringView text);

// The title (else the fallback name when the title is blank) cut before a
// pin note, photo or message label; "Asset" when nothing remains.
QString assetReportCleanTitle(QStringView title, QStringView fallbackName);

// The note written after a "Pin note:" label in older descriptions, up to
// the next known label; empty when there is none.
QString assetReportLegacyPinNote(QStringView description);

// "Condition pending", "Requires attention", "Working" or a short free text.
QString assetReportNormaliseFunctionality(QStringView text);
// "Not recorded", "Yes", "No", "Unsure" or a short free text.
QString assetReportNormaliseAutomation(QStringView text);

// True when a normalised condition needs attention.
bool assetReportRequiresAttention(QStringView functionalCondition);

// `count` of `total` as a percentage with one decimal and "%", rounded to
// the nearest tenth with an exact half rounding up (1 of 16 is "6.3%");
// "0%" when the total is 0. Computed in whole numbers, so the same count
// always reads the same and no binary fraction tips a half the wrong way.
QString reportPercent(qint64 count, qint64 total);

} // namespace ostrel

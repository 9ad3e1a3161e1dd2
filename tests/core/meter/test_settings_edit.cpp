/*
 * Checks the limits that the settings page puts on typed numbers, together with the exact English
 * wording of each refusal. Every field runs through the same probes: values inside must give an
 * empty string, values outside must give the field's full message.
 */
#include "core/meter/settings_edit.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>

namespace
{

using core::SettingsField;

// Each field at both ends of its range and just beyond them; a refusal
// names the field and its range.
TEST(SettingsFieldRange, EndsAreTakenAndBeyondIsRefusedByName)
{
    // The locale is fixed because it decides the digit grouping in the messages; with the
    // machine's own locale, 10,000,000 could be printed differently.
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const struct {
        SettingsField field;
        double min, max, step; // step: the smallest beyond that the edit can hold
        const char* refusal;
    } cases[] = {
        {SettingsField::TorqueOffset, -1e7, 1e7, 1,
         "Torque offset must be from -10,000,000 to 10,000,000."},
        {SettingsField::TorqueCoef, -1e6, 1e6, 0.125,
         "Torque coefficient must be from -1,000,000 to 1,000,000."},
        {SettingsField::InputOffset, -10, 10, 0.001, "Offset [V] must be from -10 to 10."},
        {SettingsField::EncoderOffset, -32345678, 32345678, 1,
         "Encoder offset must be from -32,345,678 to 32,345,678."},
        {SettingsField::EncoderCoef, -1000, 1000, 0.001,
         "Encoder coefficient must be from -1,000 to 1,000."},
        {SettingsField::CountsPerRevol, 1, 32345678, 1,
         "Counts per revolution must be from 1 to 32,345,678."},
        {SettingsField::TriggerStart, -32345678, 32345678, 1,
         "Trig. start level must be from -32,345,678 to 32,345,678."},
        {SettingsField::TriggerStop, -32345678, 32345678, 1,
         "Trig. stop level must be from -32,345,678 to 32,345,678."},
        {SettingsField::PkOn, -32345678, 32345678, 1,
         "PK On threshold must be from -32,345,678 to 32,345,678."},
        {SettingsField::PkOff, -32345678, 32345678, 1,
         "PK Off threshold must be from -32,345,678 to 32,345,678."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        // Guards the lookup itself: an entry returned for the wrong field would make the probes
        // below test other limits.
        EXPECT_EQ(core::settingsFieldRange(c.field).field, c.field);
        // The middle value need not be whole: for CountsPerRevol it is 16173339.5 and still
        // passes, so this check covers the range only.
        for (const double inside : {c.min, c.max, (c.min + c.max) / 2})
            EXPECT_TRUE(core::settingsRangeProblem(c.field, inside, locale).isEmpty()) << inside;
        // NaN compares false with both limits, so a plain "below min or above max" test would let
        // it through. The two 1e9 values lie outside every range in the table.
        for (const double beyond : {c.min - c.step, c.max + c.step, std::nan(""), 1e9, -1e9})
            EXPECT_EQ(core::settingsRangeProblem(c.field, beyond, locale).toStdString(), c.refusal)
                << beyond;
    }
}

} // namespace

#pragma once

// The tests' one look inside the window (and the benchmarks'): its send session, its settings and its
// list, which nothing in the program reaches from outside. The recent recipients are read where a user
// sees them, in the list control (FormControls::recipients()).

#include "app/mainUnit.h"

namespace kovasim {

struct FormProbe
{
    static SendSession& session(TMainForm& form) { return form.m_session; }
    static Settings& settings(TMainForm& form) { return form.m_settings; }
    // The list as the options load fills it, and as a sent SMS changes it.
    static void appendRecipient(TMainForm& form, const QString& entry) { form.m_recipients->append(entry); }
    static void rememberRecipient(TMainForm& form, const QString& entry) { form.rememberRecipient(entry); }
};

} // namespace kovasim

// SPDX-License-Identifier: MIT
// The credential server's policy: which unit may have which credential,
// and where its digit text is. One rule a line:
//
//   # UNIT            ID   FILE                    [NAME= [owner-may-write]] [allow-empty]
//   shop@*.service    db   /etc/shop/db.digits
//   billing.service   db   /etc/billing/app.conf   db_password=
//   web.service       db   /etc/web/web.ini        password= owner-may-write
//
// UNIT is a unit name, or a pattern of one where '*' stands for any run of
// characters and '?' for one; ID is the credential's name as the unit's
// LoadCredential=ID:... gives it; FILE is an absolute path. FILE holds one
// digit text, or with NAME= it is a configuration file and the digit text
// is the value of its one line "NAME=..." (blanks around NAME, '=' and the
// value, and one pair of quotes around the value, are allowed). FILE and
// every directory above it must be root's and writable by root alone:
// whoever may change a digit text may have any digit text decoded. A
// configuration file that its application's account must write itself
// takes owner-may-write (with NAME= only): its owner may then be that
// account, and that account may have any digit text it holds decoded as
// this unit's credential. An empty password is refused unless the rule
// says allow-empty. '#' starts a
// comment; the first rule that fits a request is the one that holds. A
// line that is none of this makes the whole policy refused: no request is
// answered from a policy that may not say what its author meant.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct policy_rule {
    std::size_t line = 0;  // in the policy file, from 1
    std::string unit;      // a pattern
    std::string id;
    std::string file;
    std::string name;  // empty: FILE holds the digit text alone
    bool allow_empty = false;
    bool owner_may_write = false;  // FILE's owner may be another account than root
};

struct policy {
    std::vector<policy_rule> rules;
};

// False with error ("line N: ...") when a line is not a rule, a comment
// or blank.
bool parse_policy(std::string_view text, policy& into, std::string& error);

// Whether unit fits pattern ('*': any run, '?': one character).
bool unit_matches(std::string_view pattern, std::string_view unit);

// The first rule for unit and id, or null.
const policy_rule* find_rule(const policy& p, std::string_view unit, std::string_view id);

// The value of the one line "NAME=VALUE" of a configuration file (lines
// whose first non-blank is '#' or ';' are comments). False with why when
// there is none, or more than one.
bool find_named_value(std::string_view text, std::string_view name, std::string_view& value, std::string& why);

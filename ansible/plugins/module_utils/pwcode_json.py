# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

# pwcode scan and rekey --json print one JSON object a line: a "finding"
# for every text, then one "summary". The module and the filters read
# that output here, in one place.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json


def json_lines(text):
    """The findings of pwcode's --json output, and its summary (None if it printed none).
    Lines that are not JSON objects (a message that reached standard output) are skipped."""
    findings, summary = [], None
    for line in text.splitlines():
        try:
            item = json.loads(line)
        except ValueError:
            continue
        if not isinstance(item, dict):
            continue
        if item.get('type') == 'finding':
            findings.append(item)
        elif item.get('type') == 'summary':
            summary = item
    return findings, summary

# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

# pwcode_encode turns a password into its digit text, pwcode_decode a digit
# text back into its password, under the key text in key_file (or, without
# it, pwcode's usual key setting):
#
#   {{ password | pwcode.rotation.pwcode_encode(key_file='/etc/pwcode/key') }}
#
# Filters run on the controller. They use the Python module pwcode when it
# is installed (libpwcode's own, version 1) and key_file is given, and otherwise run the pwcode command
# with the value on its standard input, never on its command line. Both
# ways give the same result for every value: the command reads the value
# as one NUL-terminated record (-z), which keeps every byte, line ends
# included, and a value holding a NUL byte is refused before it is run.

import os
import subprocess

from ansible.errors import AnsibleFilterError
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible_collections.pwcode.rotation.plugins.module_utils.pwcode_json import json_lines


def _library():
    """The Python module pwcode when it is libpwcode's: its names and a 1.x
    version. Anything else of that name (an empty pwcode/ directory left
    behind by an uninstall, another project's module, a module whose
    library is gone) is left alone, and the command is used instead."""
    try:
        import pwcode as module
    except Exception:
        return None
    try:
        key = getattr(module, 'Key', None)
        error = getattr(module, 'Error', None)
        version = module.version()
    except Exception:
        return None
    if not (isinstance(error, type) and issubclass(error, Exception)):
        return None
    if not all(callable(getattr(key, name, None)) for name in ('from_file', 'encode', 'decode')):
        return None
    if not isinstance(version, str) or version.split('.')[0] != '1':
        return None
    return module


pwcode_library = _library()


def _command(action, value, key_file):
    if b'\0' in value:
        raise AnsibleFilterError('pwcode_%s: the value holds a zero byte, which cannot be converted' % action)
    command = ['pwcode', action, '-z']
    if key_file:
        command += ['-k', key_file]
    try:
        process = subprocess.run(command, input=value + b'\0', stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=dict(os.environ), check=False)
    except OSError as e:
        raise AnsibleFilterError('pwcode_%s: cannot run pwcode: %s' % (action, e))
    if process.returncode != 0:
        # pwcode's messages never hold the value or the key.
        raise AnsibleFilterError('pwcode_%s: %s' % (action, to_text(process.stderr).strip()))
    output = process.stdout
    return output[:-1] if output.endswith(b'\0') else output


def _library_key(key_file):
    if pwcode_library is None or not key_file:
        return None
    # The module reads the key file as the command does: a file that others
    # may read or write is refused either way.
    try:
        return pwcode_library.Key.from_file(key_file)
    except pwcode_library.Error as e:
        raise AnsibleFilterError('pwcode: cannot use the key file %s: %s' % (key_file, e))


def pwcode_encode(password, key_file=None):
    """The digit text of password."""
    key = _library_key(key_file)
    if key is not None:
        try:
            return key.encode(to_bytes(password))
        except pwcode_library.Error as e:
            raise AnsibleFilterError('pwcode_encode: the password cannot be encoded (%s)' % type(e).__name__)
    return to_text(_command('encode', to_bytes(password), key_file))


def pwcode_decode(digits, key_file=None):
    """The password that digits was made from."""
    key = _library_key(key_file)
    if key is not None:
        try:
            return to_text(key.decode(to_text(digits)), errors='surrogate_or_strict')
        except pwcode_library.Error as e:
            raise AnsibleFilterError('pwcode_decode: the digit text cannot be decoded (%s)' % type(e).__name__)
    return to_text(_command('decode', to_bytes(digits), key_file), errors='surrogate_or_strict')


def pwcode_json_lines(text):
    """The output of pwcode scan or rekey --json as {'findings': [...], 'summary': {...}}."""
    findings, summary = json_lines(to_text(text or ''))
    return {'findings': findings, 'summary': summary or {}}


def pwcode_fleet_summary(reports, hosts):
    """What a rotation did on every host, from the reports that the example playbook notes on each."""
    by_host = dict((r['host'], r) for r in reports)
    totals = dict(hosts=len(hosts), hosts_done=[], hosts_failed={}, hosts_unreachable=[],
                  files_scanned=0, files_changed=0, texts_converted=0, texts_under_key=[],
                  texts_under_older_keys=0, runs_left_alone=0, old_key_kept=[])
    for host in hosts:
        report = by_host.get(host)
        if report is None:
            totals['hosts_unreachable'].append(host)
            continue
        if report.get('failed'):
            totals['hosts_failed'][host] = report['failed']
        else:
            totals['hosts_done'].append(host)
        rekey = report.get('rekey') or {}
        scan = report.get('scan') or {}
        for field in ('files_scanned', 'files_changed', 'texts_converted'):
            totals[field] += rekey.get(field, 0)
        # The texts as they are after the run: the scan's count, else (check
        # mode, retiring) the rekey's.
        under = scan.get('texts_under_key') or rekey.get('texts_under_key') or []
        for i, n in enumerate(under):
            if i == len(totals['texts_under_key']):
                totals['texts_under_key'].append(0)
            totals['texts_under_key'][i] += n
        totals['texts_under_older_keys'] += scan.get('texts_behind', 0)
        totals['runs_left_alone'] += scan.get('runs_left_alone', rekey.get('runs_left_alone', 0))
        if report.get('old_key_kept'):
            totals['old_key_kept'].append(host)
    return totals


class FilterModule(object):
    def filters(self):
        return {'pwcode_encode': pwcode_encode, 'pwcode_decode': pwcode_decode,
                'pwcode_json_lines': pwcode_json_lines, 'pwcode_fleet_summary': pwcode_fleet_summary}

#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: pwcode_rekey
short_description: Move the digit texts in configuration files to a new pwcode key text
version_added: "1.0.0"
description:
  - Runs C(pwcode rekey --in-place) on the managed host. Every maximal run of digits
    whose length is a multiple of 20 and that decodes under a key of I(key_file) is
    replaced by its digit text under the new key text; every other byte of the file stays
    as it was.
  - The new key text is the one in I(new_key_file) or I(new_key). Without either, it is
    the first key of I(key_file). With a key ring there (the new key on the first line,
    the old key on the second) the texts move to the new key while every text, moved or
    not, decodes under the key file. This is how a key is rotated with no moment when an
    application cannot decode its passwords.
  - A text that decodes under the new key already is left as it is, so a second run
    changes nothing. A file is replaced (keeping owner, mode and ACL) only when one of its
    texts changed.
  - Neither a key text nor a password appears in the module's result; the diff holds
    digit texts only.
options:
  paths:
    description: Files, or with I(recurse) directories, to rekey.
    type: list
    elements: path
    required: true
  recurse:
    description: Go through the files in the directories among I(paths); symbolic links
      are not followed and binary files are skipped.
    type: bool
    default: false
  key_file:
    description: The key file the texts are under now, on the managed host. It may be a
      key ring, one key text a line, the current key first and then older keys still
      accepted. Without it, pwcode uses its usual key setting (the installation's key
      file).
    type: path
    aliases:
      - old_key_file
  new_key_file:
    description: The key file to move the texts to, on the managed host. Without it and
      without I(new_key), the texts move to the first key of I(key_file).
    type: path
  new_key:
    description: The key text to move the texts to, as a key file holds it (one trailing
      line end is ignored), for a key that is not on the managed host yet. pwcode reads
      it from a pipe, so no file of it is written there; with pipelining, not even the
      module's arguments are.
    type: str
  strict:
    description: Fail, writing nothing, when a run of digits of that shape decodes
      under no key given (it may be a decoy such as an account number, or a text under
      a third key). A run with a five-digit group above 65535 is no key's digit text
      and never fails it, nor does a run that I(baseline) records.
    type: bool
    default: false
  baseline:
    description: A baseline of runs known to be no digit texts, on the managed host,
      written by C(pwcode scan --write-baseline FILE) with the paths given the same
      way as I(paths). The runs it records (by file and a salted hash of their digits,
      so an edit elsewhere in the file keeps it good) are neither reported nor counted,
      and I(strict) passes over them. Refused when others may read or write it.
    type: path
notes:
  - Supports check mode (C(pwcode rekey --check)) and diff mode.
  - Needs the C(pwcode) command on the managed host.
author:
  - pwcode developers (!UNKNOWN)
'''

EXAMPLES = r'''
- name: Move the application's passwords to the first key of the ring in the key file
  pwcode.rotation.pwcode_rekey:
    paths:
      - /etc/app
    recurse: true
    key_file: /etc/pwcode/key
    strict: true

- name: Move them from one key file to another
  pwcode.rotation.pwcode_rekey:
    paths:
      - /etc/app
    recurse: true
    key_file: /etc/pwcode/key
    new_key_file: /etc/pwcode/key.new
    strict: true

- name: The same, with the account numbers known to be no digit texts
  pwcode.rotation.pwcode_rekey:
    paths:
      - /etc/app
    recurse: true
    key_file: /etc/pwcode/key
    strict: true
    baseline: /etc/pwcode/baseline
'''

RETURN = r'''
files_scanned:
  description: Text files looked at.
  returned: always
  type: int
files_changed:
  description: Files replaced (in check mode, that would be).
  returned: always
  type: int
texts_converted:
  description: Digit texts moved to the new key (in check mode, that would be).
  returned: always
  type: int
texts_current:
  description: Digit texts under the new key already.
  returned: always
  type: int
runs_left_alone:
  description: Runs of digits of the right shape that no key given decodes, less
    those that I(baseline) records.
  returned: always
  type: int
left_alone:
  description: Where those runs are, as FILE:LINE:COLUMN.
  returned: always
  type: list
  elements: str
findings:
  description: What C(pwcode rekey --json) found, one dictionary a finding, with the fields that
    pwcode(1) documents under JSON OUTPUT (C(file), C(line), C(column), C(kind), C(key),
    C(action), C(baseline); C(file_hex) for a name that is not UTF-8). Never a password or
    key text, nor a digit text.
  returned: when pwcode ran
  type: list
  elements: dict
summary:
  description: The summary object of C(pwcode rekey --json) (C(files_scanned), C(files_changed),
    C(texts_converted), C(texts_current), C(runs_left_alone), C(runs_in_baseline),
    C(texts_under_key), C(written), C(status), ...).
  returned: when pwcode ran
  type: dict
'''

import os
import threading

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.pwcode.rotation.plugins.module_utils.pwcode_json import json_lines


def diff_text(findings):
    """The digit texts before and after, file by file, as pwcode --diff shows them."""
    text, last = '', None
    for f in findings:
        if 'new_digits' not in f:
            continue
        if f['file'] != last:
            text += '--- %s\n+++ %s\n' % (f['file'], f['file'])
            last = f['file']
        text += '@@ %d:%d @@\n-%s\n+%s\n' % (f['line'], f['column'], f['digits'], f['new_digits'])
    return text


def feed(fd, data):
    try:
        while data:
            data = data[os.write(fd, data):]
    except OSError:
        pass  # pwcode stopped before reading the key; its message says why
    finally:
        os.close(fd)


def key_pipe(key):
    """A pipe holding key, for pwcode to read as a file: the read end's descriptor."""
    reader, writer = os.pipe()
    threading.Thread(target=feed, args=(writer, key.encode()), daemon=True).start()
    return reader


def run_module():
    module = AnsibleModule(
        argument_spec=dict(
            paths=dict(type='list', elements='path', required=True),
            recurse=dict(type='bool', default=False),
            key_file=dict(type='path', no_log=True, aliases=['old_key_file']),
            new_key_file=dict(type='path', no_log=True),
            new_key=dict(type='str', no_log=True),
            strict=dict(type='bool', default=False),
            baseline=dict(type='path'),
        ),
        mutually_exclusive=[('new_key_file', 'new_key')],
        supports_check_mode=True,
    )
    pwcode = module.get_bin_path('pwcode', required=True)
    new_key = module.params['new_key']
    reader = key_pipe(new_key) if new_key is not None else None
    new_key_file = module.params['new_key_file'] if reader is None else '/dev/fd/%d' % reader
    command = [pwcode, 'rekey', '--in-place', '--json', '--diff']
    if new_key_file:
        command += ['--new-key-file', new_key_file]
    if module.params['key_file']:
        command += ['-k', module.params['key_file']]
    if module.params['recurse']:
        command.append('-r')
    if module.params['strict']:
        command.append('--strict')
    if module.params['baseline']:
        command += ['--baseline', module.params['baseline']]
    if module.check_mode:
        command.append('--check')
    command.append('--')
    command += module.params['paths']

    try:
        rc, out, err = module.run_command(command, pass_fds=() if reader is None else (reader,))
    finally:
        if reader is not None:
            os.close(reader)
    findings, summary = json_lines(out)
    left = [f for f in findings if f.get('kind') == 'undecodable' and not f.get('baseline')]
    left_alone = ['%s:%d:%d' % (f['file'], f['line'], f['column']) for f in left]
    errors = err.splitlines()
    result = dict(changed=False, left_alone=left_alone, runs_left_alone=len(left_alone),
                  files_scanned=0, files_changed=0, texts_converted=0, texts_current=0)
    if summary:
        result.update(files_scanned=summary['files_scanned'], files_changed=summary['files_changed'],
                      texts_converted=summary['texts_converted'], texts_current=summary['texts_current'],
                      runs_left_alone=summary['runs_left_alone'], changed=summary['files_changed'] > 0,
                      summary=summary)
        if module._diff and summary['files_changed'] > 0:
            result['diff'] = dict(prepared=diff_text(findings))
    # The digit texts stay in the diff alone.
    result['findings'] = [dict((k, v) for k, v in f.items() if k not in ('digits', 'new_digits')) for f in findings]
    if rc != 0:
        if rc == 1 and module.params['strict']:
            message = ('%d digit run(s) that no key given decodes (strict); nothing was written. Record the ones '
                       'that are no digit texts with pwcode scan --write-baseline and give that file as '
                       'baseline' % len(left_alone))
        else:
            message = '; '.join(line[len('pwcode: '):] if line.startswith('pwcode: ') else line
                                for line in errors) or 'pwcode rekey failed with status %d' % rc
        module.fail_json(msg=message, rc=rc, **result)
    module.exit_json(**result)


def main():
    run_module()


if __name__ == '__main__':
    main()

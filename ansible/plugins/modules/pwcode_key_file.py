#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: pwcode_key_file
short_description: Make a pwcode key file the ring of a rotation, or retire its old key
version_added: "1.3.0"
description:
  - With I(state=ring), makes the key file at I(path) a key ring whose first key is
    I(new_key), followed by the keys it held. Before it changes, a copy of it is kept as
    I(path) with C(.old) appended, readable and writable by its owner only (the user the
    module runs as), the way back until the old key is retired. A key file whose first key
    is I(new_key) already is left as it is.
  - With I(state=retired), writes I(new_key) alone in place of the ring and removes the copy
    C(.old). Refused unless the key file's first key is I(new_key). Retire only once
    C(pwcode scan --strict) over every file an application reads shows no text under an
    older key.
  - Each write is a complete file made in the key file's directory (unnamed until it is
    complete, where the system allows it), given I(owner), I(group) and I(mode), synced and
    renamed over the key file, so that the key file is never missing or half written.
  - A key file sealed to the host (C(pwcode seal), C(pwcode keygen --sealed)) stays sealed:
    it is unsealed in the module's memory with C(/usr/bin/systemd-creds), and the ring, and
    later the new key alone, are sealed to the host the same way (its TPM, its host key or
    both, as the key file was) before they are written; C(.old) is the sealed file as it
    was. No clear key is written on such a host.
  - The old key never leaves the host. I(new_key) is a C(no_log) argument, and with
    pipelining it reaches the host on the module's standard input and no file of it is
    written there but the key file itself.
options:
  path:
    description: The key file on the managed host.
    type: path
    required: true
  new_key:
    description: The new key text, as a key file holds it (one trailing line end is
      ignored).
    type: str
    required: true
  state:
    description: C(ring) or C(retired), as above.
    type: str
    choices: [ring, retired]
    default: ring
  owner:
    description: The owner of the key file written.
    type: str
    default: root
  group:
    description: The group of the key file written (the applications' group).
    type: str
    default: pwcode-apps
  mode:
    description: The mode of the key file written.
    type: raw
    default: '0640'
notes:
  - Supports check mode.
  - A run killed in the moment between linking the new file into the key directory and
    renaming it leaves it there as C(.key.pwcode-*) (mode 0600, owner-only; without
    C(O_TMPFILE), the whole time the file is written).
author:
  - pwcode developers (!UNKNOWN)
'''

EXAMPLES = r'''
- name: Make the key file the ring, new key first, keeping a copy of it as key.old
  pwcode.rotation.pwcode_key_file:
    path: /etc/pwcode/key
    new_key: "{{ lookup('ansible.builtin.file', 'new.key') }}"
    group: pwcode-apps
  vars:
    ansible_pipelining: true

- name: Once no text is under the old key, the new key alone
  pwcode.rotation.pwcode_key_file:
    path: /etc/pwcode/key
    new_key: "{{ lookup('ansible.builtin.file', 'new.key') }}"
    state: retired
  vars:
    ansible_pipelining: true
'''

RETURN = r'''
keys:
  description: The number of keys in the key file afterwards (in check mode, that would be).
  returned: always
  type: int
old_key_file:
  description: The copy of the key file from before the rotation, while it is there.
  returned: always
  type: str
'''

import base64
import errno
import grp
import os
import pwd
import secrets

from ansible.module_utils.basic import AnsibleModule

MAX_KEYS = 16
SEAL_TOOL = '/usr/bin/systemd-creds'
SEALED_NAME = 'pwcode-key'
BASE64 = frozenset('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=')
# The first 16 bytes of systemd-creds' text name the machine's key that
# sealed it: the host key, the TPM, both.
SEALED_FORMATS = {
    bytes.fromhex('5a1c6a86df9d4096b1d5a65e0862f19a'): 'host',
    bytes.fromhex('0c7cc07b117645919c4b0bea08bc20fe'): 'tpm2',
    bytes.fromhex('93a8940948744490 90caf2fc93cab553'.replace(' ', '')): 'host+tpm2',
}


def key_lines(text):
    return [line.rstrip('\r') for line in text.split('\n') if line.rstrip('\r')]


def sealed_with(text):
    """The machine's key that sealed a key file's text, or None when it is in clear."""
    first = text.split('\n', 1)[0].rstrip('\r')
    if len(first) < 32 or any(c not in BASE64 for c in text if c not in '\r\n'):
        return None
    try:
        head = base64.b64decode(first[:24])
    except ValueError:
        return None
    return SEALED_FORMATS.get(head[:16])


def unseal(module, text):
    rc, out, err = module.run_command([SEAL_TOOL, 'decrypt', '--name=' + SEALED_NAME, '-', '-'],
                                      data=text, binary_data=True, environ_update={'LC_ALL': 'C'})
    if rc != 0:
        module.fail_json(msg='cannot unseal the key file with %s: %s' % (SEAL_TOOL, err.strip()[:300]))
    return out


def seal(module, text, with_key):
    rc, out, err = module.run_command([SEAL_TOOL, 'encrypt', '--name=' + SEALED_NAME, '--with-key=' + with_key,
                                       '-', '-'], data=text, binary_data=True, environ_update={'LC_ALL': 'C'})
    if rc != 0:
        module.fail_json(msg='cannot seal the key file with %s: %s' % (SEAL_TOOL, err.strip()[:300]))
    return out


def read(path):
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    try:
        data = b''
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                return data.decode('latin-1')
            data += chunk
    finally:
        os.close(fd)


def write_replacing(path, text, uid, gid, mode):
    """text as a complete file with that owner and mode, renamed over path."""
    directory = os.path.dirname(path) or '.'
    name = os.path.basename(path)
    temporary = '.%s.pwcode-%s' % (name, secrets.token_hex(6))
    dir_fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    fd = -1
    linked = False
    try:
        try:
            fd = os.open('.', os.O_TMPFILE | os.O_WRONLY, 0o600, dir_fd=dir_fd)
            unnamed = True
        except (AttributeError, OSError):
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600, dir_fd=dir_fd)
            unnamed = False
            linked = True
        data = text.encode('latin-1')
        while data:
            data = data[os.write(fd, data):]
        os.fchown(fd, uid, gid)
        os.fchmod(fd, mode)
        os.fsync(fd)
        if unnamed:
            os.link('/proc/self/fd/%d' % fd, temporary, dst_dir_fd=dir_fd, follow_symlinks=True)
            linked = True
        os.rename(temporary, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
        linked = False
        os.fsync(dir_fd)
    finally:
        if fd >= 0:
            os.close(fd)
        if linked:
            try:
                os.unlink(temporary, dir_fd=dir_fd)
            except OSError:
                pass
        os.close(dir_fd)


def run_module():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type='path', required=True),
            new_key=dict(type='str', required=True, no_log=True),
            state=dict(type='str', default='ring', choices=['ring', 'retired']),
            owner=dict(type='str', default='root'),
            group=dict(type='str', default='pwcode-apps'),
            mode=dict(type='raw', default='0640'),
        ),
        supports_check_mode=True,
    )
    path = module.params['path']
    old = path + '.old'
    new_keys = key_lines(module.params['new_key'])
    if len(new_keys) != 1:
        module.fail_json(msg='the new key must be one key text, on one line')
    new_key = new_keys[0]
    try:
        uid = pwd.getpwnam(module.params['owner']).pw_uid
    except KeyError:
        module.fail_json(msg='the user %s does not exist' % module.params['owner'])
    try:
        gid = grp.getgrnam(module.params['group']).gr_gid
    except KeyError:
        module.fail_json(msg='the group %s does not exist' % module.params['group'])
    mode = module.params['mode']
    mode = int(mode, 8) if isinstance(mode, str) else int(mode)
    try:
        current = read(path)
    except OSError as e:
        module.fail_json(msg='cannot read %s: %s' % (path, os.strerror(e.errno)))
    sealing = sealed_with(current)
    keys = key_lines(unseal(module, current) if sealing else current)
    has_old = os.path.lexists(old)
    result = dict(changed=False, keys=len(keys), old_key_file=old if has_old else '')

    if module.params['state'] == 'ring':
        if keys and keys[0] == new_key:
            module.exit_json(**result)
        # A copy of this very key file is what a run stopped before the
        # ring's rename left; any other is an earlier rotation's.
        if has_old and (os.path.islink(old) or read(old) != current):
            module.fail_json(msg='%s is there from an earlier rotation: retire its old key first '
                                 '(pwcode_retire_old_key=true), or move it away' % old, **result)
        if len(keys) + 1 > MAX_KEYS:
            module.fail_json(msg='%s holds %d keys already, as many as pwcode takes: drop the old ones first'
                                 % (path, len(keys)), **result)
        result.update(changed=True, keys=len(keys) + 1, old_key_file=old)
        if module.check_mode:
            module.exit_json(**result)
        try:
            # The way back first: a copy of the key file as it is, for its owner alone.
            if not has_old:
                fd = os.open(old, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
                try:
                    os.fchmod(fd, 0o600)
                    data = current.encode('latin-1')
                    while data:
                        data = data[os.write(fd, data):]
                    os.fsync(fd)
                finally:
                    os.close(fd)
            ring = new_key + '\n' + ''.join(k + '\n' for k in keys)
            write_replacing(path, seal(module, ring, sealing) if sealing else ring, uid, gid, mode)
        except OSError as e:
            module.fail_json(msg='cannot write the key ring %s: %s' % (path, os.strerror(e.errno or errno.EIO)),
                             **result)
        module.exit_json(**result)

    if keys == [new_key]:
        result['keys'] = 1
        if has_old:
            result.update(changed=True, old_key_file='')
            if not module.check_mode:
                os.unlink(old)
        module.exit_json(**result)
    if not keys or keys[0] != new_key:
        module.fail_json(msg='the first key of %s is not the new key: run the rotation first, '
                             'without pwcode_retire_old_key' % path, **result)
    result.update(changed=True, keys=1, old_key_file='')
    if module.check_mode:
        module.exit_json(**result)
    try:
        alone = new_key + '\n'
        write_replacing(path, seal(module, alone, sealing) if sealing else alone, uid, gid, mode)
        if has_old:
            os.unlink(old)
    except OSError as e:
        module.fail_json(msg='cannot write %s: %s' % (path, os.strerror(e.errno or errno.EIO)), **result)
    module.exit_json(**result)


def main():
    run_module()


if __name__ == '__main__':
    main()

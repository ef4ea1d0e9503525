<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="CertivaTitle">
        <source>Certiva</source>
        <translation>Certiva</translation>
    </message>
    <message id="OKButtonTitle">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="YESButtonTitle">
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message id="NOButtonTitle">
        <source>No</source>
        <translation>No</translation>
    </message>
    <message id="CancelButtonTitle">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="RefreshButtonTitle">
        <source>Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message id="ViewCertButtonTitle">
        <source>View Certificate</source>
        <translation>View Certificate</translation>
    </message>
    <message id="DeleteContainerButtonTitle">
        <source>Delete Container</source>
        <translation>Delete Container</translation>
    </message>
    <message id="ModifyPINButtonTitle">
        <source>Change PIN</source>
        <translation>Change PIN</translation>
    </message>
    <message id="OrgKeySetName">
        <source>Velmoray Key Set</source>
        <translation>Velmoray Key Set</translation>
    </message>
    <message id="NoDevice">
        <source>no token</source>
        <translation>no token</translation>
    </message>
    <message id="KeysetName">
        <source>token(s)</source>
        <translation>token(s)</translation>
    </message>
    <message id="ListKeySetFailed">
        <source>The key set could not be read</source>
        <translation>The key set could not be read</translation>
    </message>
    <message id="DeleteContainer">
        <source>Delete Container</source>
        <translation>Delete Container</translation>
    </message>
    <message id="ConfirmDeleteContainer">
        <source>Delete this key container and its keys and certificates</source>
        <translation>Delete this key container and its keys and certificates</translation>
    </message>
    <message id="DeleteContainerSuccess">
        <source>The key container has been deleted.</source>
        <translation>The key container has been deleted.</translation>
    </message>
    <message id="DeleteContainerFailed">
        <source>The key container could not be deleted.</source>
        <translation>The key container could not be deleted.</translation>
    </message>
    <message id="ModifyPIN">
        <source>Change PIN</source>
        <translation>Change PIN</translation>
    </message>
    <message id="GetPINInfoFailed">
        <source>The PIN state of the token could not be read.</source>
        <translation>The PIN state of the token could not be read.</translation>
    </message>
    <message id="PINLocked">
        <source>The PIN is locked: no attempts are left.</source>
        <translation>The PIN is locked: no attempts are left.</translation>
    </message>
    <message id="ModifyPINSuccess">
        <source>The PIN has been changed.</source>
        <translation>The PIN has been changed.</translation>
    </message>
    <message id="ModifyPINFailed">
        <source>The PIN could not be changed.</source>
        <translation>The PIN could not be changed.</translation>
    </message>
    <message id="LeftTimes">
        <source>Attempts left</source>
        <translation>Attempts left</translation>
    </message>
    <message id="PINLeftTimes">
        <source>Attempts left: </source>
        <translation>Attempts left: </translation>
    </message>
    <message id="OldPINLabel">
        <source>Old PIN:</source>
        <translation>Old PIN:</translation>
    </message>
    <message id="NewPINLabel">
        <source>New PIN:</source>
        <translation>New PIN:</translation>
    </message>
    <message id="RepeatPINLabel">
        <source>Repeat new PIN:</source>
        <translation>Repeat new PIN:</translation>
    </message>
    <message id="OldPINLengthError">
        <source>The old PIN must be 6 to 16 bytes long.</source>
        <translation>The old PIN must be 6 to 16 bytes long.</translation>
    </message>
    <message id="NewPINLengthError">
        <source>The new PIN must be 6 to 16 bytes long.</source>
        <translation>The new PIN must be 6 to 16 bytes long.</translation>
    </message>
    <message id="NewPINAndRepeatPINNotEqual">
        <source>The new PIN and its repetition differ.</source>
        <translation>The new PIN and its repetition differ.</translation>
    </message>
    <message id="ViewCertTitle">
        <source>Certificate</source>
        <translation>Certificate</translation>
    </message>
    <message id="PropertyColumnTitle">
        <source>Property</source>
        <translation>Property</translation>
    </message>
    <message id="ValueColumnTitle">
        <source>Value</source>
        <translation>Value</translation>
    </message>
    <message id="CopyTitle">
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
</context>
</TS>

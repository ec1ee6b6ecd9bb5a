/*
 * Reads and edits the file-type catalogue at the path fixed at construction. ReadTypeInfo streams
 * the file into a flat list of entries. Each Add or Remove call instead parses the whole file into
 * m_document, changes that tree and writes it back through SaveDocument, so every edit starts from
 * what is on disk. Entries with IsDefault="1" count as shipped, and removals leave them in place.
 */
#include "TypeInfoXml.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace {

bool IsShipped(const QDomElement& elem)
{
    return elem.attribute("IsDefault") == "1";
}

} // namespace

CTypeInfoXml::CTypeInfoXml(const QString& strPath) : m_strPath(strPath.isEmpty() ? DefaultPath() : strPath)
{
}

QString CTypeInfoXml::DefaultPath()
{
    return QStringLiteral("./Resources/TypeInfo.xml");
}

int CTypeInfoXml::ReadTypeInfo()
{
    QFile file(m_strPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return TYPEINFO_CANNOT_OPEN;
    m_reader.clear();
    m_reader.setDevice(&file);
    // Skips to the TypeXML start tag; without one the reader runs to the end, nothing is added and
    // 0 is still returned.
    while (!m_reader.atEnd() && m_reader.name() != QLatin1String("TypeXML"))
        m_reader.readNext();
    while (!m_reader.atEnd()) {
        m_reader.readNext();
        // Every start element after that tag becomes one entry, groups and types alike; only
        // isRoot tells them apart in the list.
        if (!m_reader.isStartElement())
            continue;
        const QXmlStreamAttributes attrs = m_reader.attributes();
        TYPE_INFO_ITEM item;
        item.isRoot = attrs.value("IsRoot") == QLatin1String("1");
        item.description = attrs.value("Description").toString();
        item.iconType = attrs.value("IconType").toString();
        item.iconPath = attrs.value("IconPath").toString();
        item.filterType = attrs.value("FilterType").toString();
        const QStringRef strSelect = attrs.value("Select");
        // Any Select other than "0" or "1", a missing one included, reads as 2, partially checked.
        item.select = strSelect == QLatin1String("0") ? 0 : strSelect == QLatin1String("1") ? 1 : 2;
        item.isDefault = attrs.value("IsDefault") == QLatin1String("1");
        // The list is not cleared here, so each call appends after what earlier calls read.
        m_vecItems.push_back(item);
    }
    // Detaches the reader before the local QFile it points at is destroyed on return.
    m_reader.setDevice(nullptr);
    return 0;
}

bool CTypeInfoXml::LoadDocument()
{
    QFile file(m_strPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    return m_document.setContent(&file);
}

bool CTypeInfoXml::SaveDocument()
{
    // Written beside the catalogue and renamed over it: the old file stays whole until the new
    // one is complete.
    QSaveFile file(m_strPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    m_document.save(stream, 4);
    stream.flush();
    return stream.status() == QTextStream::Ok && file.commit();
}

bool CTypeInfoXml::AddCategory(TYPE_ADD_ITEM item)
{
    if (!LoadDocument())
        return false;
    QDomElement elem = m_document.createElement("Category");
    elem.setAttribute("Description", item.group);
    elem.setAttribute("IsRoot", "1");
    elem.setAttribute("IsDefault", "0");
    elem.setAttribute("IconPath", item.iconPath);
    elem.setAttribute("IconType", item.iconType);
    elem.setAttribute("Select", "0");
    const QDomNodeList listRoots = m_document.elementsByTagName("TypeXML");
    if (listRoots.isEmpty())
        return false;
    // The new group goes last under the first TypeXML element; if the catalogue has no TypeXML
    // element, nothing is written.
    if (listRoots.at(0).appendChild(elem).isNull())
        return false;
    return SaveDocument();
}

bool CTypeInfoXml::AddFileType(TYPE_ADD_ITEM item)
{
    if (!LoadDocument())
        return false;
    QDomElement elem = m_document.createElement("FileType");
    elem.setAttribute("Description", item.description);
    elem.setAttribute("IsRoot", "0");
    elem.setAttribute("IsDefault", "0");
    elem.setAttribute("IconPath", item.iconPath);
    elem.setAttribute("IconType", item.iconType);
    elem.setAttribute("Select", "0");
    // Filters are stored with a leading ';': "jpg" is written as ";jpg", and ";jpg" stays as it
    // is.
    elem.setAttribute("FilterType", item.filterType.startsWith(';') ? item.filterType : ";" + item.filterType);
    const QDomNodeList listGroups = m_document.elementsByTagName("Category");
    // Group names are matched exactly, and only the first matching Category takes the type; with
    // no match nothing is written and the call returns false.
    for (int i = 0; i < listGroups.size(); ++i) {
        QDomElement elemGroup = listGroups.at(i).toElement();
        if (elemGroup.attribute("Description") == item.group) {
            if (elemGroup.appendChild(elem).isNull())
                return false;
            return SaveDocument();
        }
    }
    return false;
}

void CTypeInfoXml::RemoveFileTypeElement(QDomElement elemGroup, const QString& strType)
{
    for (QDomNode node = elemGroup.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement elem = node.toElement();
        if (!elem.isNull() && elem.attribute("Description") == strType) {
            if (!IsShipped(elem))
                elemGroup.removeChild(node);
            // Stops at the first child with that description even when it is shipped and kept, so
            // a later duplicate is never looked at.
            return;
        }
    }
}

int CTypeInfoXml::RemoveTypeInfo(QList<TYPE_REMOVE_ITEM> listItems)
{
    {
        QFile file(m_strPath);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return TYPEINFO_CANNOT_OPEN;
        if (!m_document.setContent(&file))
            return TYPEINFO_CANNOT_PARSE;
    }
    for (const TYPE_REMOVE_ITEM& item : listItems) {
        const QDomNodeList listGroups = m_document.elementsByTagName("Category");
        for (int i = 0; i < listGroups.size(); ++i) {
            QDomElement elemGroup = listGroups.at(i).toElement();
            if (elemGroup.attribute("Description") != item.group)
                continue;
            if (item.isCategory) {
                // A shipped group stays, and so does any group still holding a shipped type.
                bool bHoldsShipped = IsShipped(elemGroup);
                // Only the group's direct child elements are checked, and the loop stops at the
                // first shipped one.
                for (QDomElement child = elemGroup.firstChildElement(); !child.isNull() && !bHoldsShipped;
                     child = child.nextSiblingElement())
                    bHoldsShipped = IsShipped(child);
                if (!bHoldsShipped)
                    elemGroup.parentNode().removeChild(elemGroup);
            } else {
                RemoveFileTypeElement(elemGroup, item.fileType);
            }
            // Only the first group of the item's name is handled; an item naming no group changes
            // nothing.
            break;
        }
    }
    // The file is written back even when no item matched; a failed write reports
    // TYPEINFO_CANNOT_OPEN, as a failed read does.
    return SaveDocument() ? 0 : TYPEINFO_CANNOT_OPEN;
}
